#include "ActisenseGatewayDevice.h"

#include "ActisenseBusFrame.h"

#include <QCanBusFrame>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

namespace {

// What the gateway says of itself in each answer: an NGT-1's model number, a serial number.
constexpr uint16_t GatewayModel = 0x000E;
constexpr uint32_t GatewaySerial = 200588;
// The gateway's error code for a value it does not have.
constexpr int32_t DataOutOfRange = -1159;
// The operating modes a gateway has; CAN Direct (5, 6) only an NGX-1 of a firmware that has it.
constexpr uint16_t HighestMode = 6;
// How soon bytes the terminal did not take are offered again.
constexpr int FlushRetryMs = 1;

}  // namespace

ActisenseGatewayDevice::ActisenseGatewayDevice(ActisenseForm form) : form_(form), encoder_(form)
{
    flush_.setSingleShot(true);
    flush_.setInterval(FlushRetryMs);
    connect(&flush_, &QTimer::timeout, this, &ActisenseGatewayDevice::Flush);
}

ActisenseGatewayDevice::~ActisenseGatewayDevice() = default;

bool ActisenseGatewayDevice::open()
{
    QString error;
    if (!pty_.Open(error)) {
        setError(error, ConnectionError);
        return false;
    }
    connect(&pty_, &PseudoTerminal::Readable, this, &ActisenseGatewayDevice::OnReadable, Qt::UniqueConnection);
    clock_.start();
    std::printf("veille-bus-sim: Actisense gateway on %s\n", qPrintable(pty_.Path()));
    std::fflush(stdout);
    return true;
}

bool ActisenseGatewayDevice::writeFrame(const QCanBusFrame& frame)
{
    if (state() != ConnectedState) {
        setError(QStringLiteral("no reader yet"), WriteError);
        return false;
    }
    ActisenseFrameBytes sent;
    switch (encoder_.Take(ActisenseBusFrame(frame), static_cast<uint32_t>(clock_.elapsed()), sent)) {
    case ActisenseEncoder::Outcome::Sent:
        Send(sent.View());
        break;
    case ActisenseEncoder::Outcome::Joining:
        break;
    case ActisenseEncoder::Outcome::LeftOut:
        ++leftOut_;
        break;
    }
    return true;
}

void ActisenseGatewayDevice::SendFrameBytes(std::span<const uint8_t> bytes)
{
    if (state() == ConnectedState)
        Send(bytes);
}

void ActisenseGatewayDevice::OnReadable()
{
    std::array<uint8_t, 256> bytes;
    const ssize_t got = ::read(pty_.Fd(), bytes.data(), bytes.size());
    if (got <= 0)
        return;
    commands_.Take(std::span(bytes.data(), static_cast<size_t>(got)),
                   [this](const ActisenseFrame& frame) { TakeCommand(frame); });
}

void ActisenseGatewayDevice::TakeCommand(const ActisenseFrame& frame)
{
    if (frame.command != GatewayCommand || frame.data.empty() || frame.data[0] != OperatingModeNumber)
        return;
    if (frame.data.size() < 3) {
        Answer(OperatingModeNumber, DataOutOfRange, {});
        return;
    }
    const uint16_t mode = static_cast<uint16_t>(frame.data[1] | frame.data[2] << 8);
    const bool canDirect = form_ == ActisenseForm::Bst95;
    if (mode == 0 || mode > HighestMode || (mode >= CanDirectMode && !canDirect)) {
        Answer(OperatingModeNumber, DataOutOfRange, {});
        return;
    }
    Answer(OperatingModeNumber, 0, frame.data.subspan(1, 2));
    if ((mode == TransferReceiveAllMode || (mode == CanDirectMode && canDirect)) && state() == ConnectingState) {
        encoder_ = ActisenseEncoder(mode == CanDirectMode ? ActisenseForm::Bst95
                                    : form_ == ActisenseForm::Bst93 ? ActisenseForm::Bst93
                                                                    : ActisenseForm::BstD0);
        setState(ConnectedState);
    }
}

void ActisenseGatewayDevice::Answer(uint8_t number, int32_t error, std::span<const uint8_t> data)
{
    std::array<uint8_t, GatewayAnswerHeader + 2> answer{number, sequence_++,
        static_cast<uint8_t>(GatewayModel), static_cast<uint8_t>(GatewayModel >> 8)};
    for (size_t i = 0; i < 4; ++i) {
        answer[4 + i] = static_cast<uint8_t>(GatewaySerial >> (8 * i));
        answer[8 + i] = static_cast<uint8_t>(static_cast<uint32_t>(error) >> (8 * i));
    }
    const size_t size = GatewayAnswerHeader + std::min<size_t>(data.size(), 2);
    std::copy_n(data.begin(), size - GatewayAnswerHeader, answer.begin() + GatewayAnswerHeader);
    Send(ComposeActisenseFrame(GatewayAnswerCommand, std::span(answer.data(), size)).View());
}

// What the terminal does not take now waits, in order, for it to take more.
void ActisenseGatewayDevice::Send(std::span<const uint8_t> bytes)
{
    if (backlog_.size() + qsizetype(bytes.size()) > MaxBacklog) {
        ++missed_;
        return;
    }
    backlog_.append(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    Flush();
}

void ActisenseGatewayDevice::Flush()
{
    const ssize_t written = ::write(pty_.Fd(), backlog_.constData(), size_t(backlog_.size()));
    if (written > 0)
        backlog_.remove(0, written);
    if (!backlog_.isEmpty() && !flush_.isActive())
        flush_.start();
}

void ActisenseGatewayDevice::close()
{
    ClosePty();
}

void ActisenseGatewayDevice::ClosePty()
{
    if (state() == ClosingState && !pty_.ReadOutByHost(!backlog_.isEmpty())) {
        QTimer::singleShot(PseudoTerminal::DrainCheck, this, &ActisenseGatewayDevice::ClosePty);
        return;
    }
    pty_.Close();
    setState(UnconnectedState);
}
