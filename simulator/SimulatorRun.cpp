/*
 * Drives one run of the simulator: it opens the device the channel names, waits for it to connect,
 * writes the frames a FrameSource hands out at their due times, then closes the channel and
 * reports. phase_ moves from Connecting to Sending, Closing and Ended. Device signals, the pace_
 * and deadline_ timers and Stop all lead into Close, Fail or End, and each checks phase_ so that a
 * late or repeated event does nothing. End prints the device's counters through StopServing, then
 * emits Ended with exitCode_ from a zero-delay timer.
 */
#include "SimulatorRun.h"

#include "ActisenseGatewayDevice.h"
#include "ActisenseServerDevice.h"
#include "CandumpServerDevice.h"
#include "FrameSource.h"
#include "GatewayDevice.h"
#include "IkonvertGatewayDevice.h"
#include "N2kAsciiGateway.h"
#include "MxpgnGatewayDevice.h"
#include "PcdinGatewayDevice.h"
#include "SlcanAdapterDevice.h"
#include "SocketcandServerDevice.h"
#include "VirtualBusDevice.h"

#include <QCanBus>
#include <QCanBusFrame>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int ConnectTimeoutMs = 5000;
constexpr int CloseTimeoutMs = 2000;
// Frames sent in one pass before the event loop runs again, so that a rate the channel cannot
// keep up with still leaves room for a stop request.
constexpr int MaxBurst = 1000;
// How long a frame that found the controller's transmit queue full waits before it is tried again.
constexpr int TransmitQueueRetryMs = 1;

// Messages go to stderr; only Report writes to stdout.
void Say(const QString& text) { std::fprintf(stderr, "veille-bus-sim: %s\n", qPrintable(text)); }

}  // namespace

SimulatorRun::SimulatorRun(ChannelName channel, FrameSource& source, bool reportRate, QObject* parent)
    : QObject(parent), channel_(std::move(channel)), source_(source), reportRate_(reportRate)
{
    // pace_ is restarted for each wait, either until the next frame is due or for a retry.
    // deadline_'s timeout is wired in Start and rewired in Close.
    pace_.setSingleShot(true);
    pace_.setTimerType(Qt::PreciseTimer);
    connect(&pace_, &QTimer::timeout, this, &SimulatorRun::SendDue);
    deadline_.setSingleShot(true);
}

SimulatorRun::~SimulatorRun() = default;

// If OpenDevice fails it has already called Fail, which ends the run, and Start returns with no
// device.
void SimulatorRun::Start()
{
    const QString name = channel_.Text();
    OpenDevice();
    if (!device_)
        return;
    connect(device_.get(), &QCanBusDevice::stateChanged, this, &SimulatorRun::OnStateChanged);
    connect(device_.get(), &QCanBusDevice::errorOccurred, this, &SimulatorRun::OnDeviceError);

    phase_ = Phase::Connecting;
    // The name is captured by value for the timeout message.
    connect(&deadline_, &QTimer::timeout, this, [this, name] {
        Fail(QString("no connection to channel %1 within %2 s").arg(name).arg(ConnectTimeoutMs / 1000));
    });
    // An slcan adapter waits for its host, and a gateway on TCP or a pseudo-terminal for its reader,
    // as long as it takes.
    const auto* gateway = qobject_cast<const GatewayDevice*>(device_.get());
    // Those kinds wait for a peer as long as it takes, so no connection deadline is set for them.
    if (!IsSlcanAdapter(channel_) && !IsActisenseGateway(channel_) && !IsIkonvertGateway(channel_) &&
        !IsSocketcandServer(channel_) && (gateway == nullptr || !gateway->WaitsForClient()))
        deadline_.start(ConnectTimeoutMs);
    // A refused connectDevice comes while phase_ is Connecting, so Fail ends the run at once.
    if (!device_->connectDevice())
        Fail(QString("cannot connect to channel %1: %2").arg(name, device_->errorString()));
}

// The virtual bus through our own client, which takes from it only exact frames; where no server
// runs on that bus of this machine, this program serves it. The slcan adapter and the gateway of
// RAW lines are the simulator's own. Other channels through QtSerialBus.
void SimulatorRun::OpenDevice()
{
    // The kinds are tested in turn; the virtual bus comes last, and any other plugin goes to
    // QtSerialBus.
    if (IsSlcanAdapter(channel_)) {
        device_ = std::make_unique<SlcanAdapterDevice>(slcanAdapter_);
        return;
    }
    if (IsActisenseGateway(channel_)) {
        device_ = std::make_unique<ActisenseGatewayDevice>(actisenseForm_);
        return;
    }
    if (IsActisenseServer(channel_)) {
        device_ = ActisenseServerDevice::Create(channel_.interface, actisenseForm_);
        if (!device_)
            Fail(QString("cannot open channel %1: not a data server's address (tcp://ADDRESS:PORT)").arg(channel_.Text()));
        return;
    }
    if (IsPcdinGateway(channel_)) {
        device_ = PcdinGatewayDevice::Create(channel_.interface);
        if (!device_)
            Fail(QString("cannot open channel %1: not a SeaSmart gateway (tcp://ADDRESS:PORT, udp://ADDRESS:PORT or pty)")
                     .arg(channel_.Text()));
        return;
    }
    if (IsIkonvertGateway(channel_)) {
        device_ = IkonvertGatewayDevice::Create(channel_.interface);
        if (!device_)
            Fail(QString("cannot open channel %1: not an iKonvert (pty or tcp://ADDRESS:PORT)").arg(channel_.Text()));
        return;
    }
    if (IsMxpgnGateway(channel_)) {
        device_ = MxpgnGatewayDevice::Create(channel_.interface);
        if (!device_)
            Fail(QString("cannot open channel %1: not a MiniPlex (tcp://ADDRESS:PORT, udp://ADDRESS:PORT or pty)")
                     .arg(channel_.Text()));
        return;
    }
    if (IsGateway(channel_)) {
        device_ = GatewayDevice::Create(channel_.interface);
        if (!device_)
            Fail(QString("cannot open channel %1: not a gateway (tcp://ADDRESS:PORT, udp://ADDRESS:PORT or pty)")
                     .arg(channel_.Text()));
        return;
    }
    if (IsN2kAsciiGateway(channel_)) {
        device_ = N2kAsciiGateway::Create(channel_.interface);
        if (!device_)
            Fail(QString("cannot open channel %1: not a gateway (tcp://ADDRESS:PORT or udp://ADDRESS:PORT)")
                     .arg(channel_.Text()));
        return;
    }
    if (IsCandumpServer(channel_)) {
        device_ = CandumpServerDevice::Create(channel_.interface);
        if (!device_)
            Fail(QString("cannot open channel %1: not a server's address (tcp://ADDRESS:PORT)").arg(channel_.Text()));
        return;
    }
    if (IsSocketcandServer(channel_)) {
        device_ = SocketcandServerDevice::Create(channel_.interface);
        if (!device_)
            Fail(QString("cannot open channel %1: not a server's address and interface (tcp://ADDRESS[:PORT]/BUS)")
                     .arg(channel_.Text()));
        return;
    }
    if (!IsVirtualBus(channel_)) {
        QString error;
        device_.reset(QCanBus::instance()->createDevice(channel_.plugin, channel_.interface, &error));
        if (!device_)
            Fail(QString("cannot open channel %1: %2").arg(channel_.Text(), error));
        return;
    }
    const std::optional<VirtualCanAddress> address = ParseVirtualCanInterface(channel_.interface.toStdString());
    if (!address) {
        Fail(QString("cannot open channel %1: not a virtual bus (can0, can1 or tcp://ADDRESS:PORT/canN)")
                 .arg(channel_.Text()));
        return;
    }
    // Only a loopback address is served here. The relay stays alive in relay_ until StopServing
    // resets it; when Serve yields none, the client is opened all the same.
    if (address->IsLoopback() && (relay_ = VirtualCanRelay::Serve(address->host, address->port)))
        Say(QString("no virtual bus ran on port %1: this program serves it now, and it ends with it").arg(address->port));
    device_ = std::make_unique<VirtualBusDevice>(*address);
}

// While connecting there is nothing to flush, so the run ends at once. While sending, Close lets
// the written frames leave. Later calls do nothing.
void SimulatorRun::Stop()
{
    if (phase_ == Phase::Connecting)
        End();
    else if (phase_ == Phase::Sending)
        Close(ExitDone);
}

void SimulatorRun::OnStateChanged(QCanBusDevice::CanBusDeviceState state)
{
    // The clock starts at connection, so the source's due times count from here, and a frame due
    // at 0 is sent straight away.
    if (state == QCanBusDevice::ConnectedState && phase_ == Phase::Connecting) {
        deadline_.stop();
        phase_ = Phase::Sending;
        clock_.start();
        SendDue();
    } else if (state == QCanBusDevice::UnconnectedState) {
        if (phase_ == Phase::Closing)
            End();
        else if (phase_ == Phase::Connecting || phase_ == Phase::Sending)
            Fail(device_->errorString().isEmpty() ? QString("the channel closed")
                                                  : QString("the channel closed: %1").arg(device_->errorString()));
    }
}

void SimulatorRun::OnDeviceError(QCanBusDevice::CanBusError error)
{
    // An error emitted from inside writeFrame is left to Write, so a full transmit queue leads to
    // a retry rather than to Fail.
    if (writing_)  // Write tells what to do
        return;
    if (error != QCanBusDevice::NoError && phase_ != Phase::Closing && phase_ != Phase::Ended)
        Fail(QString("channel %1: %2").arg(channel_.Text(), device_->errorString()));
}

void SimulatorRun::SendDue()
{
    // now is read once per pass: every frame due by then goes out in one burst of at most
    // MaxBurst. The wait is measured from a fresh reading, so time spent writing shortens it.
    const int64_t now = clock_.nsecsElapsed();
    for (int burst = 0; burst < MaxBurst; ++burst) {
        // unsent_ still holds a frame that Write could not send, so it is retried before any later
        // frame and the order is kept.
        if (!unsent_) {
            const std::optional<int64_t> due = source_.NextDue();
            if (!due) {
                Close(source_.EndCode());
                return;
            }
            if (*due > now) {
                pace_.start(TimerWaitMs(*due - clock_.nsecsElapsed()));
                return;
            }
            unsent_ = source_.TakeNext();
        }
        // On false, Write has already either started the retry timer or called Fail; the frame
        // stays in unsent_.
        if (!Write(*unsent_))
            return;
        unsent_.reset();
    }
    pace_.start(0);
}

bool SimulatorRun::Write(const CanMsg& message)
{
    const bool remote = (message.MsgType & MsgTypeRemote) != 0;
    // A remote frame carries no data, only the length it asks for.
    const QByteArray payload = remote ? QByteArray(message.Len, '\0')
                                      : QByteArray(reinterpret_cast<const char*>(message.Data), message.Len);
    QCanBusFrame frame(message.Id, payload);
    frame.setExtendedFrameFormat((message.MsgType & MsgTypeExtended) != 0);
    if (remote)
        frame.setFrameType(QCanBusFrame::RemoteRequestFrame);
    writing_ = true;
    const bool written = device_->writeFrame(frame);
    writing_ = false;
    if (!written) {
        // A full transmit queue empties as the bus carries its frames: the frame waits for room.
        if (device_->errorString() == QString::fromLocal8Bit(std::strerror(ENOBUFS))) {
            pace_.start(TransmitQueueRetryMs);
            return false;
        }
        // sent_ + 1 is the failing frame's number counted from 1.
        Fail(QString("frame %1 could not be written: %2").arg(sent_ + 1).arg(device_->errorString()));
        return false;
    }
    // The first and last send times bound the interval over which Report measures the rate.
    lastSentNs_ = clock_.nsecsElapsed();
    if (sent_ == 0)
        firstSentNs_ = lastSentNs_;
    ++sent_;
    return true;
}

void SimulatorRun::Close(int exitCode)
{
    exitCode_ = exitCode;
    pace_.stop();
    phase_ = Phase::Closing;
    if (device_->state() == QCanBusDevice::UnconnectedState) {
        End();
        return;
    }
    // Closing goes through the channel after the frames written, so its end means they have left.
    deadline_.disconnect();
    connect(&deadline_, &QTimer::timeout, this, &SimulatorRun::End);
    deadline_.start(CloseTimeoutMs);
    // disconnectDevice may finish at once, so the state is read again. Otherwise OnStateChanged
    // sees UnconnectedState while phase_ is Closing and calls End, or the deadline does. End
    // returns early when called again.
    if (device_->state() == QCanBusDevice::ConnectedState)
        device_->disconnectDevice();
    if (device_->state() == QCanBusDevice::UnconnectedState)
        End();
}

void SimulatorRun::Fail(const QString& why)
{
    // Once closing has begun, later errors are not reported.
    if (phase_ == Phase::Closing || phase_ == Phase::Ended)
        return;
    Say(why);
    // A connected channel is closed with ExitNoChannel, so that frames already written still
    // leave; otherwise the run ends at once.
    if (phase_ == Phase::Sending && device_->state() == QCanBusDevice::ConnectedState) {
        Close(ExitNoChannel);
        return;
    }
    exitCode_ = ExitNoChannel;
    End();
}

void SimulatorRun::End()
{
    if (phase_ == Phase::Ended)
        return;
    phase_ = Phase::Ended;
    pace_.stop();
    deadline_.stop();
    StopServing();
    // Report and Ended wait for the event loop, so that the device signal or call now on the stack
    // returns before anything receiving Ended acts.
    QTimer::singleShot(0, this, [this] {
        Report();
        emit Ended(exitCode_);
    });
}

// What the bus's peers sent that was not exactly a frame or a command. When this program serves
// the bus, the bus ends here, once its other clients have been handed the last frames.
void SimulatorRun::StopServing()
{
    const auto* client = qobject_cast<const VirtualBusDevice*>(device_.get());
    // qobject_cast gives null for other device types, so each counter below is read only from the
    // kind that keeps it.
    uint64_t refused = client != nullptr ? client->RefusedLines() : 0;
    uint64_t missed = 0;
    if (relay_) {
        refused += relay_->RefusedLines();
        missed = relay_->MissedFrames();
        // Resetting the relay ends the bus this process served.
        relay_.reset();
    }
    if (const auto* adapter = qobject_cast<const SlcanAdapterDevice*>(device_.get());
        adapter != nullptr && adapter->UndeliveredFrames() > 0)
        Say(QString("%1 frames did not reach the host: its adapter's channel was closed, or it read too slowly")
                .arg(adapter->UndeliveredFrames()));
    if (const auto* gateway = qobject_cast<const GatewayDevice*>(device_.get())) {
        if (gateway->LeftOutFrames() > 0)
            Say(QString("left out %1 frames that a gateway does not carry (%2)")
                    .arg(gateway->LeftOutFrames())
                    .arg(gateway->LeftOutKinds()));
        missed += gateway->MissedLines();
    }
    if (const auto* actisense = qobject_cast<const ActisenseGatewayDevice*>(device_.get())) {
        if (actisense->LeftOutFrames() > 0)
            Say(QString("left out %1 frames that the gateway does not carry (11-bit or remote)")
                    .arg(actisense->LeftOutFrames()));
        missed += actisense->MissedFrames();
    }
    if (const auto* ikonvert = qobject_cast<const IkonvertGatewayDevice*>(device_.get())) {
        if (ikonvert->LeftOutFrames() > 0)
            Say(QString("left out %1 frames that a gateway does not carry (11-bit or remote)").arg(ikonvert->LeftOutFrames()));
        missed += ikonvert->MissedLines();
    }
    if (const auto* socketcand = qobject_cast<const SocketcandServerDevice*>(device_.get())) {
        if (socketcand->LeftOutFrames() > 0)
            Say(QString("left out %1 frames that socketcand's raw mode does not send (remote)")
                    .arg(socketcand->LeftOutFrames()));
        missed += socketcand->MissedFrames();
    }
    if (refused > 0)
        Say(QString("refused %1 lines from the bus's peers that were not exactly a frame or a command").arg(refused));
    if (missed > 0)
        Say(QString("%1 frames did not reach a peer too slow to take them").arg(missed));
}

void SimulatorRun::Report() const
{
    // The clock only starts on connection, so a run that never connected prints nothing.
    if (!clock_.isValid())
        return;
    std::printf("veille-bus-sim: sent %lld frames", static_cast<long long>(sent_));
    // The rate counts the intervals between sends: 101 frames sent over 1 s give 100 / 1 = 100.0
    // frames/s.
    if (reportRate_ && sent_ > 1 && lastSentNs_ > firstSentNs_) {
        const double seconds = static_cast<double>(lastSentNs_ - firstSentNs_) / 1e9;
        std::printf(" in %.3f s, %.1f frames/s", seconds, static_cast<double>(sent_ - 1) / seconds);
    }
    std::printf("\n");
    std::fflush(stdout);
}
