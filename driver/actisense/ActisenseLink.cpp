#include "ActisenseLink.h"

#include "ErrorLine.h"

#include <poll.h>

#include <array>
#include <cerrno>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view NetworkScheme = "tcp://";

// An NGX-1 outside its transfer mode passes every PGN only once it is back in it; setting a mode
// restarts the gateway, which lets go of commands meanwhile (up to 200 ms, as canboatjs measured).
constexpr std::chrono::milliseconds ModeSettle{500};

}  // namespace

DriverStatus ActisenseLink::Open(const std::string& interface, uint16_t, uint32_t bitRate, bool standardOnly)
{
    interface_ = interface;
    // The status reports tell of losses whatever the message type: the link keeps the bus's
    // traffic from the queue itself.
    standardOnly_ = standardOnly;
    frames_ = ActisenseReader();
    traffic_ = ActisenseTraffic();
    awaited_.reset();
    if (interface.starts_with(NetworkScheme)) {
        const std::optional<YdRawInterface> where = ParseYdRawInterface(interface, std::nullopt);
        if (!where || where->transport != YdRawInterface::Transport::Tcp) {
            Say(interface, "not a gateway's TCP server with its port (actisense:tcp://HOST:PORT)");
            return ILLHW;
        }
        // The data server passes the bus as it is set: there is nothing to ask it.
        passing_ = true;
        return OpenGateway(interface, *where, bitRate, false, {});
    }
    const std::optional<SerialSetting> setting = ParseSerialSetting(interface);
    if (!setting) {
        Say(interface, "not a serial device with an optional line speed (actisense:/dev/ttyUSB0, "
                       "actisense:/dev/ttyUSB0@115200) nor a gateway's TCP server (actisense:tcp://HOST:PORT)");
        return ILLHW;
    }
    passing_ = false;
    return OpenSerial(interface, *setting, false);
}

// CAN Direct where the gateway has it, the bus's frames with their own fast-packet sequence bits,
// which a watcher of frames wants more than messages joined; every PGN otherwise. Which one is
// said, in one line.
GatewayLink::Greeting ActisenseLink::Greet(int stream, int)
{
    if (!OnSerialDevice())
        return {};
    const Answer direct = SetMode(stream, CanDirectMode);
    if (direct.kind == Answer::Kind::Accepted && (!direct.mode || *direct.mode == CanDirectMode)) {
        Say(interface_, "CAN Direct (operating mode 5): the bus's own frames");
        return {true, 0, {}};
    }
    return PassEveryPgn(stream);
}

// "Receive all" where the gateway takes it; an NGX-1 that refuses it, or answers from another
// mode, is first put back in its transfer mode.
GatewayLink::Greeting ActisenseLink::PassEveryPgn(int stream)
{
    const std::string& device = DeviceName();
    Answer answer = SetMode(stream, TransferReceiveAllMode);
    const bool elsewhere = answer.kind == Answer::Kind::Accepted && answer.mode && *answer.mode != TransferReceiveAllMode;
    if (answer.kind == Answer::Kind::Refused || elsewhere) {
        answer = SetMode(stream, TransferNormalMode);
        if (answer.kind == Answer::Kind::Accepted) {
            // What comes meanwhile is the gateway restarting: let go.
            LetGoUntil(stream, Clock::now() + ModeSettle);
            answer = SetMode(stream, TransferReceiveAllMode);
        }
    }
    // Some gateways in their NGT-1 mode pass every message but answer no command: the messages
    // that came while the answer was awaited show that it passes them.
    if (answer.kind == Answer::Kind::None && askedMode_ == TransferReceiveAllMode && messageWhileAwaited_) {
        passing_ = true;
        Say(interface_, device + ": no answer within a second to the command that passes every PGN, but the gateway "
                        "passes messages: read as it sends them");
        return {true, 0, {}};
    }
    switch (answer.kind) {
    case Answer::Kind::Accepted:
        if (!answer.mode || *answer.mode == TransferReceiveAllMode) {
            Say(interface_, "no CAN Direct (operating mode 5) on this gateway: every PGN passes (mode 2), the frames "
                            "of its joined messages split again");
            return {true, 0, {}};
        }
        return {false, ILLNET,
                device + ": the gateway stays in operating mode " + std::to_string(*answer.mode) +
                    " when told to pass every PGN (mode 2)"};
    case Answer::Kind::Refused:
        return {false, ILLNET,
                device + ": the gateway refused to pass every PGN (operating mode 2): its error code " +
                    std::to_string(answer.error)};
    case Answer::Kind::None:
        return {false, ILLHW,
                device + ": no answer within a second to the command that passes every PGN: not an Actisense "
                         "NGT-1 or NGX-1 nor a gateway in its N2K mode, or not at this line speed (actisense:" +
                    device + "@<speed>), or another program reads it too (ModemManager probes a serial device for a "
                             "few seconds after it is plugged in; sudo fuser -v " + device + " names it)"};
    case Answer::Kind::DeviceGone:
        break;
    }
    return {false, ILLHW, device + ": went away while being opened"};
}

ActisenseLink::Answer ActisenseLink::SetMode(int stream, uint16_t mode)
{
    const std::array<uint8_t, 3> command = OperatingModeCommand(mode);
    const ActisenseFrameBytes frame = ComposeActisenseFrame(GatewayCommand, command);
    const std::span<const uint8_t> bytes = frame.View();
    const Clock::time_point deadline = Clock::now() + AnswerTimeout;
    if (!SendToGateway(stream, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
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
        pollfd readable{stream, POLLIN, 0};
        const int ready = poll(&readable, 1, left);
        if (ready == 0)
            break;
        if (ready < 0 && errno != EINTR) {
            awaited_ = Answer(Answer::Kind::DeviceGone);
            break;
        }
        const std::optional<size_t> got =
            ReadGreetingBytes(stream, [this](std::span<const uint8_t> read) { TakeBytes(read); });
        if (awaited_->kind != Answer::Kind::None)
            break;
        if (!got || (*got == 0 && HungUp(readable.revents)))
            awaited_ = Answer(Answer::Kind::DeviceGone);
    }
    const Answer answer = *awaited_;
    awaited_.reset();
    return answer;
}

void ActisenseLink::LetGoUntil(int stream, Clock::time_point until)
{
    const auto take = [this](std::span<const uint8_t> read) { TakeBytes(read); };
    for (int left = MillisecondsUntil(until); left > 0; left = MillisecondsUntil(until)) {
        pollfd readable{stream, POLLIN, 0};
        if (poll(&readable, 1, left) <= 0 || ReadGreetingBytes(stream, take).value_or(0) == 0)
            return;
    }
}

void ActisenseLink::TakeBytes(std::span<const uint8_t> bytes)
{
    frames_.Take(bytes, [this](const ActisenseFrame& frame) { TakeFrame(frame); });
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
