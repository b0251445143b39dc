#include "VirtualBusDevice.h"

#include <QCanBusFrame>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

VirtualCanFrame FrameOf(const QCanBusFrame& frame)
{
    VirtualCanFrame line;
    line.id = frame.frameId();
    line.flags = (frame.frameType() == QCanBusFrame::RemoteRequestFrame ? FrameRemote : 0) |
                 (frame.hasExtendedFrameFormat() ? FrameExtended : 0) |
                 (frame.hasFlexibleDataRateFormat() ? FrameFd : 0) |
                 (frame.hasBitrateSwitch() ? FrameBitRateSwitch : 0) |
                 (frame.hasErrorStateIndicator() ? FrameErrorState : 0) |
                 (frame.hasLocalEcho() ? FrameLocalEcho : 0);
    const QByteArray payload = frame.payload();
    line.length = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), line.data.begin());
    return line;
}

QString SystemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

VirtualBusDevice::VirtualBusDevice(const VirtualCanAddress& address, QObject* parent)
    : QCanBusDevice(parent), address_(address)
{
}

VirtualBusDevice::~VirtualBusDevice() = default;

bool VirtualBusDevice::writeFrame(const QCanBusFrame& frame)
{
    if (state() != ConnectedState) {
        setError(QStringLiteral("not connected to the bus"), WriteError);
        return false;
    }
    const QCanBusFrame::FrameType type = frame.frameType();
    if (!frame.isValid() || (type != QCanBusFrame::DataFrame && type != QCanBusFrame::RemoteRequestFrame)) {
        setError(QStringLiteral("not a frame the bus carries"), WriteError);
        return false;
    }
    // While the server has not taken the earlier frames the simulator waits, and so keeps the
    // rate the bus takes.
    const LineText line = ChannelFrameLine(address_.channel, FrameOf(frame));
    const Clock::time_point deadline = Clock::now() + WriteTimeout;
    while (!connection_->Queue(line.View())) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (!connection_->Flush() || left.count() <= 0 || !WaitWritable(connection_->Socket(), left)) {
            setError(QStringLiteral("the bus's server takes no more frames"), WriteError);
            return false;
        }
    }
    writable_->setEnabled(true);  // the frames of one pass of the event loop leave together
    return true;
}

bool VirtualBusDevice::open()
{
    UniqueFd socket = StartConnecting(address_);
    if (!socket) {
        setError(SystemError(errno), ConnectionError);
        return false;
    }
    connection_.emplace(std::move(socket));
    Watch(connection_->Socket());
    writable_->setEnabled(true);  // the connection is made, or has failed, once it is writable
    return true;
}

// As Qt's client leaves: the server drops it from the bus and ends the connection once it has
// taken the frames written before.
void VirtualBusDevice::close()
{
    if (connection_ && connection_->Queue(DisconnectLine(address_.channel).View())) {
        writable_->setEnabled(true);
        return;
    }
    Drop();
    setState(UnconnectedState);
}

void VirtualBusDevice::OnReadable()
{
    const bool open = connection_->Receive([this](std::string_view line) {
        if (!ParseFrame(line))
            ++refusedLines_;
    });
    refusedLines_ += connection_->TakeLinesTooLong();
    if (!open) {
        Drop();
        setState(UnconnectedState);
    }
}

void VirtualBusDevice::OnWritable()
{
    if (state() == ConnectingState) {
        if (const int error = ::ConnectionError(connection_->Socket())) {
            Drop();
            setError(SystemError(error), ConnectionError);
            setState(UnconnectedState);
            return;
        }
        connection_->Queue(ConnectLine(address_.channel).View());
        readable_->setEnabled(true);
        setState(ConnectedState);  // the simulator may write, or even close, at once
        if (!connection_)
            return;
    }
    if (!connection_->Flush()) {
        Drop();
        setError(QStringLiteral("the connection to the bus failed"), ConnectionError);
        setState(UnconnectedState);
        return;
    }
    writable_->setEnabled(connection_->HasUnsent());
}

void VirtualBusDevice::Watch(int socket)
{
    readable_ = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
    writable_ = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Write);
    readable_->setEnabled(false);
    writable_->setEnabled(false);
    connect(readable_.get(), &QSocketNotifier::activated, this, &VirtualBusDevice::OnReadable);
    connect(writable_.get(), &QSocketNotifier::activated, this, &VirtualBusDevice::OnWritable);
}

// The notifiers may be the ones that called: they go once the event loop is back.
void VirtualBusDevice::Drop()
{
    for (std::unique_ptr<QSocketNotifier>* notifier : {&readable_, &writable_}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            notifier->release()->deleteLater();
        }
    }
    connection_.reset();
}
