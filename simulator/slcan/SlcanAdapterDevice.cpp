#include "SlcanAdapterDevice.h"

#include <QCanBusFrame>

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// Closing: how often the adapter looks whether the host has read everything, and how many looks
// in a row must find nothing unread.
constexpr int CheckPeriodMs = 5;
constexpr int QuietChecks = 20;

CanMsg MessageOf(const QCanBusFrame& frame)
{
    CanMsg message{};
    message.Id = frame.frameId();
    message.MsgType = static_cast<uint8_t>((frame.hasExtendedFrameFormat() ? MsgTypeExtended : MsgTypeStandard) |
                                           (frame.frameType() == QCanBusFrame::RemoteRequestFrame ? MsgTypeRemote : 0));
    const QByteArray payload = frame.payload();
    message.Len = static_cast<uint8_t>(payload.size());
    if (!(message.MsgType & MsgTypeRemote))
        std::memcpy(message.Data, payload.constData(), std::min<size_t>(payload.size(), sizeof message.Data));
    return message;
}

}  // namespace

SlcanAdapterDevice::SlcanAdapterDevice(const SlcanAdapterOptions& options, QObject* parent)
    : QCanBusDevice(parent), adapter_(options)
{
}

SlcanAdapterDevice::~SlcanAdapterDevice() = default;

bool SlcanAdapterDevice::open()
{
    QString error;
    if (!terminal_.Open(error)) {
        setError("no pseudo-terminal: " + error, ConnectionError);
        return false;
    }
    connect(&terminal_, &PseudoTerminal::Readable, this, &SlcanAdapterDevice::OnReadable, Qt::UniqueConnection);
    writable_ = std::make_unique<QSocketNotifier>(terminal_.Fd(), QSocketNotifier::Write);
    writable_->setEnabled(false);
    connect(writable_.get(), &QSocketNotifier::activated, this, &SlcanAdapterDevice::OnWritable);
    clock_.start();
    std::printf("veille-bus-sim: slcan adapter on %s\n", qPrintable(terminal_.Path()));
    std::fflush(stdout);
    return true;
}

void SlcanAdapterDevice::close()
{
    disconnect(&terminal_, &PseudoTerminal::Readable, this, &SlcanAdapterDevice::OnReadable);
    closingSince_.start();
    quietChecks_ = 0;
    CloseWhenRead();
}

// A pseudo-terminal tells its holder nothing of its host's reads: the adapter asks its own end
// how much is still unread. What it wrote reaches that end a moment later, through the kernel's
// own buffer, so nothing unread must hold for a while.
void SlcanAdapterDevice::CloseWhenRead()
{
    Flush();
    quietChecks_ = HostHasReadAll() ? quietChecks_ + 1 : 0;
    if (quietChecks_ < QuietChecks && closingSince_.elapsed() < CloseTimeout.count()) {
        QTimer::singleShot(CheckPeriodMs, this, &SlcanAdapterDevice::CloseWhenRead);
        return;
    }
    if (writable_) {
        writable_->setEnabled(false);
        writable_.release()->deleteLater();
    }
    terminal_.Close();
    setState(UnconnectedState);
}

bool SlcanAdapterDevice::writeFrame(const QCanBusFrame& frame)
{
    if (state() != ConnectedState) {
        setError(QStringLiteral("the adapter is not open"), WriteError);
        return false;
    }
    if (!frame.isValid() || frame.hasFlexibleDataRateFormat() ||
        (frame.frameType() != QCanBusFrame::DataFrame && frame.frameType() != QCanBusFrame::RemoteRequestFrame)) {
        setError(QStringLiteral("not a frame a classic CAN bus carries"), WriteError);
        return false;
    }
    if (!adapter_.IsOpen()) {
        ++undelivered_;
        return true;
    }
    const size_t before = output_.size();
    adapter_.Frame(MessageOf(frame), clock_.elapsed(), output_);
    if (output_.size() > OutputCapacity) {
        // The host reads too slowly: the adapter's buffer is full and the frame is lost.
        output_.resize(before);
        adapter_.MarkOverrun();
        ++undelivered_;
        return true;
    }
    writable_->setEnabled(true);  // the frames of one pass of the event loop leave together
    return true;
}

void SlcanAdapterDevice::OnReadable()
{
    const ssize_t got = ::read(terminal_.Fd(), commands_.Space(), commands_.SpaceSize());
    if (got <= 0)
        return;
    commands_.Take(static_cast<size_t>(got), [this](std::string_view command, char end) {
        if (end != '\r')
            return;
        const bool wasOpen = adapter_.IsOpen();
        adapter_.Command(command, output_);
        if (adapter_.IsOpen() != wasOpen)
            SayChannel();
    });
    Flush();
    if (adapter_.IsOpen() && state() == ConnectingState)
        setState(ConnectedState);
}

void SlcanAdapterDevice::SayChannel() const
{
    std::printf("veille-bus-sim: the host %s\n", !adapter_.IsOpen()      ? "closed the adapter's channel"
                                                  : adapter_.IsListenOnly() ? "opened the adapter's channel listen-only"
                                                                            : "opened the adapter's channel in normal mode");
    std::fflush(stdout);
}

// A host that has closed the adapter's channel, or the device, reads nothing more.
bool SlcanAdapterDevice::HostHasReadAll() const
{
    return output_.empty() &&
           (!adapter_.IsOpen() || !terminal_.HostHasItOpen() || terminal_.UnreadByHost().value_or(0) == 0);
}

void SlcanAdapterDevice::OnWritable()
{
    Flush();
}

void SlcanAdapterDevice::Flush()
{
    size_t sent = 0;
    while (sent < output_.size()) {
        const ssize_t written = ::write(terminal_.Fd(), output_.data() + sent, output_.size() - sent);
        if (written <= 0)
            break;
        sent += static_cast<size_t>(written);
    }
    output_.erase(0, sent);
    writable_->setEnabled(!output_.empty());
}
