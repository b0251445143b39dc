#include "SlcanAdapterDevice.h"

#include <QCanBusFrame>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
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

QString SystemError(const char* what) { return QString("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno))); }

}  // namespace

SlcanAdapterDevice::SlcanAdapterDevice(const SlcanAdapterOptions& options, QObject* parent)
    : QCanBusDevice(parent), adapter_(options)
{
}

SlcanAdapterDevice::~SlcanAdapterDevice() = default;

bool SlcanAdapterDevice::open()
{
    master_ = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!master_ || grantpt(master_.Get()) != 0 || unlockpt(master_.Get()) != 0) {
        setError(SystemError("no pseudo-terminal"), ConnectionError);
        return false;
    }
    const char* path = ptsname(master_.Get());
    slave_ = UniqueFd(path != nullptr ? ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1);
    termios line{};
    if (!slave_ || tcgetattr(slave_.Get(), &line) != 0) {
        setError(SystemError("the pseudo-terminal cannot be opened"), ConnectionError);
        return false;
    }
    // Raw until the host sets its own line, so that nothing the adapter writes comes back.
    cfmakeraw(&line);
    tcsetattr(slave_.Get(), TCSANOW, &line);

    readable_ = std::make_unique<QSocketNotifier>(master_.Get(), QSocketNotifier::Read);
    writable_ = std::make_unique<QSocketNotifier>(master_.Get(), QSocketNotifier::Write);
    writable_->setEnabled(false);
    connect(readable_.get(), &QSocketNotifier::activated, this, &SlcanAdapterDevice::OnReadable);
    connect(writable_.get(), &QSocketNotifier::activated, this, &SlcanAdapterDevice::OnWritable);
    clock_.start();
    std::printf("veille-bus-sim: slcan adapter on %s\n", path);
    std::fflush(stdout);
    return true;
}

void SlcanAdapterDevice::close()
{
    if (readable_)
        readable_->setEnabled(false);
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
    for (std::unique_ptr<QSocketNotifier>* notifier : {&readable_, &writable_}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            notifier->release()->deleteLater();
        }
    }
    slave_ = UniqueFd();
    master_ = UniqueFd();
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
    const ssize_t got = ::read(master_.Get(), commands_.Space(), commands_.SpaceSize());
    if (got <= 0)
        return;  // the adapter holds the far end open itself: no hang-up comes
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

bool SlcanAdapterDevice::HostHasReadAll() const
{
    int unread = 0;
    return output_.empty() && (!adapter_.IsOpen() || ioctl(slave_.Get(), FIONREAD, &unread) != 0 || unread == 0);
}

void SlcanAdapterDevice::OnWritable()
{
    Flush();
}

void SlcanAdapterDevice::Flush()
{
    size_t sent = 0;
    while (sent < output_.size()) {
        const ssize_t written = ::write(master_.Get(), output_.data() + sent, output_.size() - sent);
        if (written <= 0)
            break;
        sent += static_cast<size_t>(written);
    }
    output_.erase(0, sent);
    writable_->setEnabled(!output_.empty());
}
