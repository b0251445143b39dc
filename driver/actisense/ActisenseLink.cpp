#include "ActisenseLink.h"

#include "ErrorLine.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

namespace {

using Clock = std::chrono::steady_clock;

// An NGX-1 outside its transfer mode passes every PGN only once it is back in it; setting a mode
// restarts the gateway, which lets go of commands meanwhile (up to 200 ms, as canboatjs measured).
constexpr std::chrono::milliseconds ModeSettle{500};

int MillisecondsUntil(Clock::time_point when)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now());
    return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

void Say(const std::string& interface, const std::string& what)
{
    SayOnStandardError("actisense:" + interface + ": " + what);
}

}  // namespace

DriverStatus ActisenseLink::Open(const std::string& interface, uint16_t bitTiming, uint32_t bitRate, bool standardOnly)
{
    if (interface.starts_with(NetworkScheme)) {
        const DriverStatus opened = network_.Open(interface, bitTiming, bitRate, standardOnly);
        onNetwork_ = opened == 0;
        return opened;
    }
    const std::optional<SerialSetting> setting = ParseSerialSetting(interface);
    if (!setting) {
        Say(interface, "not a serial device with an optional line speed (actisense:/dev/ttyUSB0, "
                       "actisense:/dev/ttyUSB0@115200) nor a gateway's TCP server (actisense:tcp://HOST:PORT)");
        return ILLHW;
    }
    SerialOpening opening = OpenSerialDevice(*setting);
    if (opening.fault != SerialFault::None) {
        Say(interface, SerialFaultLine(setting->device, opening));
        return StatusOfSerialFault(opening.fault);
    }
    if (!stop_.Open()) {
        Say(interface, "the system gave no file descriptor");
        return RESOURCE;
    }
    device_ = std::move(opening.device);
    standardOnly_ = standardOnly;
    frames_ = ActisenseReader();
    traffic_ = ActisenseTraffic();
    awaited_.reset();
    passing_ = false;

    if (const DriverStatus passed = PassTheBus(interface); passed != 0) {
        device_.Close();
        return passed;
    }
    try {
        reader_ = std::thread([this] { Receive(); });
    } catch (const std::system_error&) {
        Say(interface, "the system gives no thread");
        device_.Close();
        return RESOURCE;
    }
    return 0;
}

// CAN Direct where the gateway has it, the bus's frames with their own fast-packet sequence bits,
// which a watcher of frames wants more than messages joined; every PGN otherwise. Which one is
// said, in one line.
DriverStatus ActisenseLink::PassTheBus(const std::string& interface)
{
    const Answer direct = SetMode(CanDirectMode);
    if (direct.kind == Answer::Kind::Accepted && (!direct.mode || *direct.mode == CanDirectMode)) {
        Say(interface, "CAN Direct (operating mode 5): the bus's own frames");
        return 0;
    }
    return PassEveryPgn(interface);
}

// "Receive all" where the gateway takes it; an NGX-1 that refuses it, or answers from another
// mode, is first put back in its transfer mode.
DriverStatus ActisenseLink::PassEveryPgn(const std::string& interface)
{
    const std::string device = interface.substr(0, interface.rfind('@'));
    Answer answer = SetMode(TransferReceiveAllMode);
    const bool elsewhere = answer.kind == Answer::Kind::Accepted && answer.mode && *answer.mode != TransferReceiveAllMode;
    if (answer.kind == Answer::Kind::Refused || elsewhere) {
        answer = SetMode(TransferNormalMode);
        if (answer.kind == Answer::Kind::Accepted) {
            // What comes meanwhile is the gateway restarting: let go.
            LetGoUntil(Clock::now() + ModeSettle);
            answer = SetMode(TransferReceiveAllMode);
        }
    }
    // Some gateways in their NGT-1 mode pass every message but answer no command: the messages
    // that came while the answer was awaited show that it passes them.
    if (answer.kind == Answer::Kind::None && askedMode_ == TransferReceiveAllMode && messageWhileAwaited_) {
        passing_ = true;
        Say(interface, device + ": no answer within a second to the command that passes every PGN, but the gateway "
                       "passes messages: read as it sends them");
        return 0;
    }
    switch (answer.kind) {
    case Answer::Kind::Accepted:
        if (!answer.mode || *answer.mode == TransferReceiveAllMode) {
            Say(interface, "no CAN Direct (operating mode 5) on this gateway: every PGN passes (mode 2), the frames "
                           "of its joined messages split again");
            return 0;
        }
        Say(interface, device + ": the gateway stays in operating mode " + std::to_string(*answer.mode) +
                           " when told to pass every PGN (mode 2)");
        return ILLNET;
    case Answer::Kind::Refused:
        Say(interface, device + ": the gateway refused to pass every PGN (operating mode 2): its error code " +
                           std::to_string(answer.error));
        return ILLNET;
    case Answer::Kind::None:
        Say(interface, device + ": no answer within a second to the command that passes every PGN: not an Actisense "
                       "NGT-1 or NGX-1 nor a gateway in its N2K mode, or not at this line speed (actisense:" + device +
                           "@<speed>), or another program reads it too (ModemManager probes a serial device for a few "
                           "seconds after it is plugged in; sudo fuser -v " + device + " names it)");
        return ILLHW;
    case Answer::Kind::DeviceGone:
        Say(interface, device + ": went away while being opened");
        return ILLHW;
    }
    return ILLHW;
}

ActisenseLink::Answer ActisenseLink::SetMode(uint16_t mode)
{
    const std::array<uint8_t, 3> command = OperatingModeCommand(mode);
    const ActisenseFrameBytes frame = ComposeActisenseFrame(GatewayCommand, command);
    const std::span<const uint8_t> bytes = frame.View();
    const Clock::time_point deadline = Clock::now() + AnswerTimeout;
    if (!WriteToSerialDevice(device_.Get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                             AnswerTimeout))
        return Answer(errno == EAGAIN ? Answer::Kind::None : Answer::Kind::DeviceGone);
    awaited_ = Answer(Answer::Kind::None);
    askedMode_ = mode;
    messageWhileAwaited_ = false;
    while (awaited_->kind == Answer::Kind::None) {
        // A gateway that keeps sending but never the answer is held to the same bound.
        const int left = MillisecondsUntil(deadline);
        if (left == 0)
            break;
        pollfd readable{device_.Get(), POLLIN, 0};
        const int ready = poll(&readable, 1, left);
        if (ready == 0)
            break;
        if (ready < 0 && errno != EINTR) {
            awaited_ = Answer(Answer::Kind::DeviceGone);
            break;
        }
        const std::optional<size_t> got = ReadSome();
        if (awaited_->kind != Answer::Kind::None)
            break;
        if (!got || (*got == 0 && (readable.revents & (POLLHUP | POLLERR | POLLNVAL))))
            awaited_ = Answer(Answer::Kind::DeviceGone);
    }
    const Answer answer = *awaited_;
    awaited_.reset();
    return answer;
}

void ActisenseLink::LetGoUntil(Clock::time_point until)
{
    for (int left = MillisecondsUntil(until); left > 0; left = MillisecondsUntil(until)) {
        pollfd readable{device_.Get(), POLLIN, 0};
        if (poll(&readable, 1, left) <= 0 || ReadSome().value_or(0) == 0)
            return;
    }
}

std::optional<size_t> ActisenseLink::ReadSome()
{
    const ssize_t got = read(device_.Get(), bytes_.data(), bytes_.size());
    if (got > 0) {
        frames_.Take(std::span<const uint8_t>(bytes_.data(), static_cast<size_t>(got)),
                     [this](const ActisenseFrame& frame) { TakeFrame(frame); });
        return static_cast<size_t>(got);
    }
    // Raw, a serial line reads nothing rather than EAGAIN; a hung-up one also reads nothing, but
    // poll says so.
    if (got == 0 || errno == EAGAIN || errno == EINTR)
        return 0;
    return std::nullopt;
}

void ActisenseLink::Close()
{
    if (onNetwork_) {
        network_.Close();
        onNetwork_ = false;
    }
    if (reader_.joinable()) {
        stop_.Signal();
        reader_.join();
        stop_.Clear();
    }
    device_.Close();
}

DriverStatus ActisenseLink::Write(const CanMsg&)
{
    return XMTFULL;
}

void ActisenseLink::Receive()
{
    pthread_setname_np(pthread_self(), "pcan_usb");
    while (true) {
        // The gateway waits while its device is not read: with no room in the queue for what a
        // read may bring, its messages stay with it until CAN_Read has made some.
        const bool room = queue_.HasRoomForRead();
        pollfd watched[2] = {{room ? device_.Get() : queue_.RoomFd(), POLLIN, 0}, {stop_.Fd(), POLLIN, 0}};
        const int ready = poll(watched, 2, -1);
        if (ready < 0 && errno != EINTR)
            break;
        if (watched[1].revents != 0)
            return;
        if (!room)
            continue;
        if ((watched[0].revents & POLLIN) && !ReadSome())
            break;
        if (watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // What came before the hang-up is read first.
            std::optional<size_t> got;
            while ((got = ReadSome()) && *got > 0) {
            }
            break;
        }
    }
    // Pulled out: ILLHW until CAN_Close, and nothing more comes; the thread waits for Close alone.
    queue_.SetInterfaceState(ILLHW);
    pollfd stop{stop_.Fd(), POLLIN, 0};
    while (poll(&stop, 1, -1) < 0 && errno == EINTR) {
    }
}

void ActisenseLink::TakeFrame(const ActisenseFrame& frame)
{
    if (frame.command == GatewayAnswerCommand) {
        const std::optional<GatewayAnswer> answer = ParseGatewayAnswer(frame.data);
        if (!answer)
            return;
        if (answer->number == SystemStatusNumber) {
            ActisenseTraffic::TakeStatus(answer->data, queue_);
            return;
        }
        const bool ours = answer->number == OperatingModeNumber || answer->number == NegativeAckNumber;
        if (!awaited_ || !ours)
            return;
        if (answer->error != 0 || answer->number == NegativeAckNumber) {
            awaited_ = Answer(Answer::Kind::Refused, answer->error);
            return;
        }
        awaited_ = Answer(Answer::Kind::Accepted);
        if (answer->data.size() >= 2)
            awaited_->mode = static_cast<uint16_t>(answer->data[0] | answer->data[1] << 8);
        // Only "receive all" or CAN Direct acknowledged, in that mode or saying none, makes the
        // gateway's traffic frames: what comes after the transfer mode's is the gateway restarting.
        passing_ = (askedMode_ == TransferReceiveAllMode || askedMode_ == CanDirectMode) &&
                   (!awaited_->mode || *awaited_->mode == askedMode_);
        return;
    }
    if (!passing_) {
        messageWhileAwaited_ = messageWhileAwaited_ || (awaited_.has_value() && ActisenseTraffic::CarriesBus(frame));
        return;
    }
    if (!standardOnly_)
        traffic_.Take(frame, queue_);
}
