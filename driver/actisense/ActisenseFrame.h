// The binary protocol of Actisense's NGT-1 and NGX-1 gateways, which the OpenMarine CAN-USB stick
// and Yacht Devices' YDNU-02 in its "N2K" mode also speak, on their serial line:
//
//   DLE STX <command> <length> <data: length bytes> <checksum> DLE ETX
//
// DLE is 0x10, STX 0x02, ETX 0x03; a 0x10 between STX and ETX is sent twice (no command is
// one); command, length, data and checksum add up to 0 modulo 256. Commands 0xD0 to 0xDF have a
// length of two bytes, little-endian, which counts the whole frame but its checksum (command and
// length included), so that their data may be longer than 255 bytes. The commands the driver meets:
//
//   0x93  a message received from the bus: priority, PGN in 3 bytes little-endian, destination,
//         source, the gateway's clock in milliseconds (4 bytes little-endian), the payload's
//         length, the payload (fast packets already joined, up to 223 bytes)
//   0x94  a message for the gateway to send: priority, PGN in 3 bytes little-endian, destination,
//         the payload's length, the payload (the gateway's own address is the source)
//   0xD0  a message of the bus (the NGX-1's and the W2K-1's own): destination, source, PDU
//         specific, PDU format, data page | priority << 2, a control byte (bits 0-1 how the bus
//         carried it: 0 single frame, 1 fast packet, 2 transport protocol; bits 5-7 its
//         fast-packet sequence), the gateway's clock in milliseconds (4 bytes little-endian), the
//         payload (fast-packet and transport frames joined, up to 1 785 bytes)
//   0x95  a frame of the bus, as it was (CAN Direct): the gateway's clock (2 bytes little-endian,
//         in units the last byte's bits 5-6 tell), source, PDU specific, PDU format, data page |
//         priority << 2 | clock unit << 5 | direction << 7, then the frame's 0 to 8 data bytes
//   0xA1  a command to the gateway: its command number, then its data
//   0xA0  the gateway's answer to one (command number, sequence, model in 2 bytes, serial number
//         in 4, error code in 4, 0 when it was carried out, then the answer's data), or a report
//         of its own: the system status (0xF2), a negative acknowledgment (0xF4)
#pragma once

#include "CanDriver.h"
#include "N2kMessage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

inline constexpr uint8_t ActisenseDle = 0x10;
inline constexpr uint8_t ActisenseStx = 0x02;
inline constexpr uint8_t ActisenseEtx = 0x03;

inline constexpr uint8_t N2kReceivedCommand = 0x93;
inline constexpr uint8_t N2kSendCommand = 0x94;
inline constexpr uint8_t N2kMessageCommand = 0xD0;
inline constexpr uint8_t CanFrameCommand = 0x95;
inline constexpr uint8_t GatewayAnswerCommand = 0xA0;
inline constexpr uint8_t GatewayCommand = 0xA1;

// The gateway's own command numbers (in 0xA1 and 0xA0).
inline constexpr uint8_t OperatingModeNumber = 0x11;
inline constexpr uint8_t SystemStatusNumber = 0xF2;
inline constexpr uint8_t NegativeAckNumber = 0xF4;

// Operating modes: transfer only the PGNs on the gateway's list, every PGN, or the bus's frames
// themselves (CAN Direct, as 0x95 frames).
inline constexpr uint16_t TransferNormalMode = 1;
inline constexpr uint16_t TransferReceiveAllMode = 2;
inline constexpr uint16_t CanDirectMode = 5;

// The longest payload a 0x93 message carries: a fast packet's.
inline constexpr size_t MaxActisensePayload = 223;
// The header of a 0xD0 message's data, before its payload.
inline constexpr size_t N2kMessageHeader = 10;
// The longest data of a frame: a 0xD0 message of the transport protocol's longest payload.
inline constexpr size_t MaxActisenseData = N2kMessageHeader + MaxN2kPayload;
// What a frame holds between DLE STX and DLE ETX once unescaped: command, length, data and
// checksum.
inline constexpr size_t MaxActisenseFrameBody = 1 + 2 + MaxActisenseData + 1;
// A frame as sent: DLE STX, every byte after the command doubled at worst, DLE ETX.
inline constexpr size_t MaxActisenseFrameSize = 2 + 1 + 2 * (MaxActisenseFrameBody - 1) + 2;

// Whether `command`'s length takes two bytes.
constexpr bool HasLongLength(uint8_t command)
{
    return (command & 0xF0) == 0xD0;
}

struct ActisenseFrame {
    uint8_t command = 0;
    std::span<const uint8_t> data;  // valid until the reader takes more bytes
};

// Finds the frames in the bytes of the serial line, in bounded memory. Only a frame whose length
// byte agrees with the data it carries and whose checksum holds is one; anything else (a checksum
// or a length that disagrees, a frame too long to be one, DLE before anything but DLE, STX or
// ETX, bytes outside a frame) is let go, and the reader resumes at the next DLE STX.
class ActisenseReader {
public:
    // Calls onFrame(const ActisenseFrame&) for each frame that `bytes` completes.
    template <typename OnFrame>
    void Take(std::span<const uint8_t> bytes, OnFrame&& onFrame)
    {
        for (const uint8_t byte : bytes) {
            if (TakeByte(byte)) {
                const size_t header = HasLongLength(body_[0]) ? 3 : 2;
                onFrame(ActisenseFrame{body_[0], std::span<const uint8_t>(body_.data() + header, length_ - header - 1)});
            }
        }
    }
    // Frames let go since the reader was made.
    uint64_t Refused() const { return refused_; }

private:
    enum class State { Seeking, SeekingAfterDle, InFrame, InFrameAfterDle };

    // True when `byte` ends a frame that holds.
    bool TakeByte(uint8_t byte);
    bool Append(uint8_t byte);
    bool Complete();
    void Refuse();

    State state_ = State::Seeking;
    std::array<uint8_t, MaxActisenseFrameBody> body_{};
    size_t length_ = 0;
    bool overlong_ = false;
    uint64_t refused_ = 0;
};

// A frame as sent, escaped, with its checksum: `data` up to 255 bytes, or MaxActisenseData for a
// command whose length takes two bytes.
struct ActisenseFrameBytes {
    std::array<uint8_t, MaxActisenseFrameSize> bytes{};
    size_t size = 0;

    std::span<const uint8_t> View() const { return {bytes.data(), size}; }
};
ActisenseFrameBytes ComposeActisenseFrame(uint8_t command, std::span<const uint8_t> data);

// A message of command 0x93.
struct ReceivedN2k {
    uint8_t priority = 0;
    uint32_t pgn = 0;
    uint8_t destination = 0;
    uint8_t source = 0;
    uint32_t milliseconds = 0;  // the gateway's clock
    std::span<const uint8_t> payload;
};

// The message as the splitter into frames takes it; valid as long as `message`'s payload.
N2kMessage AsN2kMessage(const ReceivedN2k& message);

// Nothing when the data is not one: shorter than its header, a payload length that disagrees
// with the data or exceeds MaxActisensePayload, a priority above 7 or a PGN beyond 18 bits.
std::optional<ReceivedN2k> ParseReceivedN2k(std::span<const uint8_t> data);
// The data of a 0x93 frame for `message`; its payload at most MaxActisensePayload.
size_t WriteReceivedN2k(const ReceivedN2k& message, std::span<uint8_t, 11 + MaxActisensePayload> data);

// A message of command 0x94, as ReceivedN2k without the source and the clock, which it does not
// carry; nothing when it is not one, as for ParseReceivedN2k.
std::optional<ReceivedN2k> ParseSentN2k(std::span<const uint8_t> data);

// An answer or report of command 0xA0.
struct GatewayAnswer {
    uint8_t number = 0;  // the command it answers, or the report's own
    uint8_t sequence = 0;
    uint16_t model = 0;
    uint32_t serial = 0;
    int32_t error = 0;   // 0: carried out
    std::span<const uint8_t> data;
};

// Nothing when the data is shorter than the answer's header.
std::optional<GatewayAnswer> ParseGatewayAnswer(std::span<const uint8_t> data);
inline constexpr size_t GatewayAnswerHeader = 12;

// Whether a system status report (0xF2) tells of messages the gateway lost on their way: dropped
// by a receiving channel, or deleted from a buffer full; nothing when its data is not one.
std::optional<bool> SystemStatusReportsLoss(std::span<const uint8_t> statusData);

// The data of the command that sets the operating mode `mode`.
std::array<uint8_t, 3> OperatingModeCommand(uint16_t mode);

// A message of command 0xD0.
struct BusMessage {
    uint8_t priority = 0;
    uint32_t pgn = 0;          // 18 bits; an addressed PGN's low byte 0
    uint8_t destination = 0;
    uint8_t source = 0;
    uint8_t control = 0;       // how the bus carried it, and its fast-packet sequence (bits 5-7)
    uint32_t milliseconds = 0; // the gateway's clock
    std::span<const uint8_t> payload;
};

// The message as the splitter into frames takes it; valid as long as `message`'s payload.
N2kMessage AsN2kMessage(const BusMessage& message);
// The fast-packet sequence the message had on the bus.
uint8_t FastPacketSequence(const BusMessage& message);

// Nothing when the data is not one: shorter than its header, or a payload beyond MaxN2kPayload.
std::optional<BusMessage> ParseBusMessage(std::span<const uint8_t> data);
// The data of a 0xD0 frame for `message`; its payload at most MaxN2kPayload.
size_t WriteBusMessage(const BusMessage& message, std::span<uint8_t, MaxActisenseData> data);

// Command 0x95's data: the clock's 2 bytes and the identifier's 4, then 0 to 8 data bytes.
inline constexpr size_t CanFrameHeader = 6;
inline constexpr size_t MaxCanFrameData = CanFrameHeader + 8;

// The driver's record of the frame that a 0x95 frame carries, its identifier as the gateway
// gives it; nothing for data that is not one (shorter than its header, more than 8 bytes).
std::optional<CanMsg> ParseCanFrame(std::span<const uint8_t> data);
// The data of a 0x95 frame for the extended frame `id` with `payload` (8 bytes at most), the
// gateway's clock at `milliseconds` (its low 16 bits), received from the bus.
size_t WriteCanFrame(uint32_t id, std::span<const uint8_t> payload, uint32_t milliseconds,
                     std::span<uint8_t, MaxCanFrameData> data);
