/*
 * Drives a CAN device from a QtSerialBus plugin on a dedicated thread. Open starts the thread
 * once, builds and connects the device there, then waits on OpenOutcome until the device's signals
 * report it up or failed. Write and Close run their work on that thread through blocking queued
 * calls on context_, so device_ is touched only there. Received frames are converted and pushed
 * into the queue from that thread's event loop. The thread and context_ outlive Close and are torn
 * down only by Shutdown, which both the destructor and a Qt post routine call.
 */
#include "QtSerialBusLink.h"

#include "BusState.h"
#include "Channel.h"
#include "FrameConversion.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCoreApplication>
#include <QThread>
#include <QVariant>

#include <memory>

namespace {

// Called by Qt during the application object's teardown, once StartThread has registered it.
void ShutdownAtApplicationEnd()
{
    TheChannel.Shutdown();
}

bool InterfaceExists(const QString& plugin, const QString& interface)
{
    for (const QCanBusDeviceInfo& info : QCanBus::instance()->availableDevices(plugin)) {
        // Compares names exactly against each device the plugin reports at this moment.
        if (info.name() == interface)
            return true;
    }
    return false;
}

}  // namespace

void OpenOutcome::Reset()
{
    std::lock_guard lock(mutex_);
    status_.reset();
}

void OpenOutcome::Set(DriverStatus status)
{
    std::lock_guard lock(mutex_);
    // Only the first status after a Reset sticks. A later state change, such as an error after
    // connecting, cannot overwrite the outcome Open is waiting on.
    if (!status_) {
        status_ = status;
        changed_.notify_all();
    }
}

std::optional<DriverStatus> OpenOutcome::WaitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // Returns whatever status is set when woken or when the timeout passes. Nothing set leaves
    // Open to map the empty result to ILLNET.
    changed_.wait_for(lock, timeout, [this] { return status_.has_value(); });
    return status_;
}

QtSerialBusLink::~QtSerialBusLink()
{
    Shutdown();
}

DriverStatus QtSerialBusLink::Open(const std::string& interface, uint16_t, uint32_t bitRate,
                                   bool standardOnly)
{
    // Without an application object there is no event loop for the device, so Open fails before
    // touching anything.
    if (!StartThread())
        return RESOURCE;
    // Clearing first discards any status left from a previous Open, so WaitFor sees only this
    // device's report.
    opening_.Reset();
    DriverStatus status = 0;
    RunOnThread([&] { status = StartDevice(interface, bitRate, standardOnly); });
    // A zero from StartDevice only means the device was created and connecting began. The real
    // answer comes from WatchOpening's signals or the timeout.
    if (status == 0)
        status = opening_.WaitFor(OpenTimeout).value_or(ILLNET);
    if (status != 0)
        Close();
    return status;
}

void QtSerialBusLink::Close()
{
    if (thread_ != nullptr)
        RunOnThread([this] { DestroyDevice(); });
}

DriverStatus QtSerialBusLink::Write(const CanMsg& message)
{
    QCanBusFrame frame;
    ToCanBusFrame(message, frame);
    bool written = false;
    // The null check makes writes after Close or a failed Open report XMTFULL.
    RunOnThread([&] { written = device_ != nullptr && device_->writeFrame(frame); });
    return written ? 0 : XMTFULL;
}

void QtSerialBusLink::Shutdown()
{
    if (thread_ == nullptr)
        return;
    qRemovePostRoutine(&ShutdownAtApplicationEnd);
    Close();
    // This must come before quit and wait, while the thread that owns context_ still runs.
    context_->deleteLater();  // runs as the thread finishes
    thread_->quit();
    thread_->wait();
    // wait has returned, so the thread object can be deleted. Clearing both pointers makes a
    // second Shutdown return at once.
    delete thread_;
    thread_ = nullptr;
    context_ = nullptr;
}

// The thread runs from the first Open to Shutdown, not from Open to Close: when the link is the
// first virtualcan client on its port, the bus's server runs on this thread's event loop, and
// other clients keep using it while the channel is closed.
bool QtSerialBusLink::StartThread()
{
    if (thread_ != nullptr)
        return true;
    // Qt delivers no event, not even to another thread, without an application object.
    if (QCoreApplication::instance() == nullptr)
        return false;
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("pcan_usb"));
    thread_->start();
    context_ = new QObject;
    context_->moveToThread(thread_);
    // Stops the thread during Qt's application teardown if Shutdown was not called first.
    qAddPostRoutine(&ShutdownAtApplicationEnd);
    return true;
}

template <typename Function>
void QtSerialBusLink::RunOnThread(Function function)
{
    // BlockingQueuedConnection makes the caller wait until function has run on the link's thread,
    // which is why lambdas may capture locals by reference. Calling this from the link's own
    // thread would deadlock.
    QMetaObject::invokeMethod(context_, function, Qt::BlockingQueuedConnection);
}

DriverStatus QtSerialBusLink::StartDevice(const std::string& interfaceName, uint32_t bitRate,
                                          bool standardOnly)
{
    const QString plugin = QString::fromLatin1(plugin_);
    const QString interface = QString::fromStdString(interfaceName);
    QCanBus* bus = QCanBus::instance();
    if (!bus->plugins().contains(plugin))
        return NOVXD;
    std::unique_ptr<QCanBusDevice> device(bus->createDevice(plugin, interface));
    if (device == nullptr)
        return NOVXD;
    if (device->error() != QCanBusDevice::NoError)
        return ILLHW;  // the plugin refused the interface's name
    // The bit rate is set before connectDevice so the plugin applies it when opening.
    device->setConfigurationParameter(QCanBusDevice::BitRateKey, bitRate);
    if (!device->connectDevice())
        return InterfaceExists(plugin, interface) ? ILLNET : ILLHW;

    // Ownership passes from the unique_ptr to device_ only on success; each earlier return lets
    // the unique_ptr delete the device.
    device_ = device.release();
    standardOnly_ = standardOnly;
    // Because context_ lives on the link's thread, Receive runs there each time the device signals
    // new frames.
    QObject::connect(device_, &QCanBusDevice::framesReceived, context_, [this] { Receive(); });
    WatchOpening();
    return 0;
}

// Some devices are up once connectDevice returns; others (virtualcan) once their connection
// is made, or never.
void QtSerialBusLink::WatchOpening()
{
    // A device already connected settles the outcome at once. Otherwise the handlers below settle
    // it, and OpenOutcome ignores later signals.
    if (device_->state() == QCanBusDevice::ConnectedState) {
        opening_.Set(0);
        return;
    }
    QObject::connect(device_, &QCanBusDevice::stateChanged, context_,
                     [this](QCanBusDevice::CanBusDeviceState state) {
                         if (state == QCanBusDevice::ConnectedState)
                             opening_.Set(0);
                         else if (state == QCanBusDevice::UnconnectedState)
                             opening_.Set(ILLNET);
                     });
    QObject::connect(device_, &QCanBusDevice::errorOccurred, context_, [this] {
        // Only errors before the device is up fail the open. Errors after it is up leave the
        // outcome at 0.
        if (device_->state() != QCanBusDevice::ConnectedState)
            opening_.Set(ILLNET);
    });
}

void QtSerialBusLink::DestroyDevice()
{
    if (device_ == nullptr)
        return;
    // Disconnecting comes before delete. Clearing device_ makes later Write and Close calls see no
    // device.
    device_->disconnectDevice();
    delete device_;
    device_ = nullptr;
}

void QtSerialBusLink::Receive()
{
    while (device_->framesAvailable() > 0) {
        const QCanBusFrame frame = device_->readFrame();
        if (frame.frameType() == QCanBusFrame::ErrorFrame) {
            // Error frames never reach the queue as messages. They only move the bus state, and
            // may flag a controller overrun.
            queue_.SetBusState(BusStateAfter(queue_.BusState(), frame));
            if (ReportsControllerOverrun(frame))
                queue_.MarkControllerOverrun();
            continue;
        }
        CanMsg message;
        // With standardOnly set, frames with the extended flag are dropped, as are frames that
        // ToCanMsg cannot convert.
        if (ToCanMsg(frame, message) && !(standardOnly_ && (message.MsgType & MsgTypeExtended)))
            queue_.Push(message);
    }
}
