#include "ActisenseEncoder.h"

#include "MessageFrames.h"

#include <array>
#include <span>

namespace {

// Below PDU format 240 the identifier's PDU-specific byte is the destination, not the PGN's.
constexpr bool AddressedToOne(uint32_t id)
{
    return ((id >> 16) & 0xFF) < 240;
}

constexpr uint32_t PgnOfIdentifier(uint32_t id)
{
    const uint32_t pgn = (id >> 8) & 0x3FFFF;
    return AddressedToOne(id) ? pgn & 0x3FF00 : pgn;
}

// The control byte's ways the bus carried a message.
constexpr uint8_t SingleFrame = 0;
constexpr uint8_t FastPacket = 1;

}  // namespace

std::optional<ActisenseForm> ParseActisenseForm(std::string_view name)
{
    if (name == "bst-93")
        return ActisenseForm::Bst93;
    if (name == "bst-d0")
        return ActisenseForm::BstD0;
    if (name == "bst-95")
        return ActisenseForm::Bst95;
    return std::nullopt;
}

ActisenseEncoder::Outcome ActisenseEncoder::Take(const CanMsg& frame, uint32_t milliseconds, ActisenseFrameBytes& sent)
{
    if (frame.MsgType != MsgTypeExtended || frame.Len > 8)
        return Outcome::LeftOut;
    const std::span<const uint8_t> data(frame.Data, frame.Len);
    switch (form_) {
    case ActisenseForm::Bst95: {
        std::array<uint8_t, MaxCanFrameData> bytes{};
        const size_t size = WriteCanFrame(frame.Id, data, milliseconds, bytes);
        sent = ComposeActisenseFrame(CanFrameCommand, std::span(bytes.data(), size));
        return Outcome::Sent;
    }
    case ActisenseForm::Bst93: {
        const uint32_t pgn = PgnOfIdentifier(frame.Id);
        std::span<const uint8_t> payload = data;
        // A fast packet is passed on joined, once its last frame has come.
        if (IsFastPacketPgn(pgn)) {
            const std::optional<N2kMessage> joined = joiner_.Take(frame);
            if (!joined)
                return Outcome::Joining;
            payload = std::span(joined->payload, joined->length);
        }
        ReceivedN2k message;
        message.priority = static_cast<uint8_t>(frame.Id >> 26);
        message.pgn = pgn;
        message.destination = AddressedToOne(frame.Id) ? static_cast<uint8_t>(frame.Id >> 8) : 0xFF;
        message.source = static_cast<uint8_t>(frame.Id);
        message.milliseconds = milliseconds;
        message.payload = payload;
        std::array<uint8_t, 11 + MaxActisensePayload> bytes{};
        const size_t size = WriteReceivedN2k(message, bytes);
        sent = ComposeActisenseFrame(N2kReceivedCommand, std::span(bytes.data(), size));
        return Outcome::Sent;
    }
    case ActisenseForm::BstD0:
        break;
    }
    const uint32_t pgn = PgnOfIdentifier(frame.Id);
    if (pgn == 60416 || pgn == 60160)
        return Outcome::LeftOut;
    const std::optional<N2kMessage> joined = joiner_.Take(frame);
    if (!joined)
        return IsFastPacketPgn(pgn) ? Outcome::Joining : Outcome::LeftOut;
    BusMessage message;
    message.priority = joined->priority;
    message.pgn = joined->pgn;
    message.destination = joined->destination;
    message.source = joined->source;
    message.control = IsFastPacketPgn(pgn) ? static_cast<uint8_t>((frame.Data[0] & 0xE0) | FastPacket) : SingleFrame;
    message.milliseconds = milliseconds;
    message.payload = std::span(joined->payload, joined->length);
    std::array<uint8_t, MaxActisenseData> bytes{};
    const size_t size = WriteBusMessage(message, bytes);
    sent = ComposeActisenseFrame(N2kMessageCommand, std::span(bytes.data(), size));
    return Outcome::Sent;
}
