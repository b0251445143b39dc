#include "IkonvertLink.h"

#include "ErrorLine.h"

#include <poll.h>

#include <array>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view TcpScheme = "tcp://";
constexpr std::string_view CommandPrefix = "$PDGY,";
constexpr std::string_view Offline = "N2NET_OFFLINE";
// The NavLink2's mode that passes the bus's messages to its TCP clients, as canboatjs sets it.
constexpr std::string_view NetworkMode = "N2NET_MODE,15";
constexpr std::string_view PassEveryPgn = "N2NET_INIT,ALL";
// The longest command, with its prefix and CR LF.
constexpr size_t MaxCommandLength = 32;

}  // namespace

DriverStatus IkonvertLink::Open(const std::string& interface, uint16_t, uint32_t bitRate, bool standardOnly)
{
    frames_ = MessageFrames();
    if (interface.starts_with(TcpScheme)) {
        // The NavLink2 has no port of its own that all agree on: it is given.
        const std::optional<YdRawInterface> where = ParseYdRawInterface(interface, std::nullopt);
        if (!where || where->transport != YdRawInterface::Transport::Tcp) {
            SayOnStandardError("ikonvert: '" + interface +
                               "' names no gateway: tcp://HOST:PORT or a serial device /dev/...");
            return ILLHW;
        }
        return OpenGateway(interface, *where, bitRate, standardOnly, {});
    }
    std::optional<SerialSetting> setting = ParseSerialSetting(interface);
    if (!setting) {
        Say(interface, "not a serial device with an optional line speed (ikonvert:/dev/ttyUSB0, "
                       "ikonvert:/dev/ttyUSB0@230400) nor tcp://HOST:PORT");
        return ILLHW;
    }
    if (interface.find('@') == std::string::npos)
        setting->lineSpeed = IkonvertLineSpeed;
    return OpenSerial(interface, *setting, standardOnly);
}

GatewayLink::Greeting IkonvertLink::Greet(int stream, int stop)
{
    const std::string_view commands[] = {Offline, NetworkMode, PassEveryPgn};
    for (const std::string_view command : commands) {
        if (command == NetworkMode && OnSerialDevice())
            continue;
        if (const Answer answer = Ask(stream, command, stop); answer != Answer::Accepted)
            return Failed(answer);
    }
    return {true, 0, {}};
}

IkonvertLink::Answer IkonvertLink::Ask(int stream, std::string_view command, int stop)
{
    asked_ = command;
    std::array<char, MaxCommandLength> text{};
    CommandPrefix.copy(text.data(), CommandPrefix.size());
    command.copy(text.data() + CommandPrefix.size(), command.size());
    size_t length = CommandPrefix.size() + command.size();
    text[length++] = '\r';
    text[length++] = '\n';
    const Clock::time_point deadline = Clock::now() + AnswerTimeout;
    if (!SendToGateway(stream, std::string_view(text.data(), length), AnswerTimeout))
        return OnSerialDevice() && errno == EAGAIN ? Answer::None : Answer::Gone;
    // Messages come only once the last command is answered: those that follow an earlier
    // answer in the same read are the gateway's before it was set up.
    const bool last = command == PassEveryPgn;
    std::optional<Answer> answer;
    const auto onLine = [&](std::string_view line) {
        if (answer) {
            if (last)
                Hand(line);
            return;
        }
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const std::optional<IkonvertAnswer> said = ParseIkonvertAnswer(line);
        if (!said || !Answers(*said, command))
            return;
        answer = said->kind == IkonvertAnswer::Kind::Nak ? Answer::Refused : Answer::Accepted;
        if (answer == Answer::Refused)
            refusal_ = said->words;
    };
    while (!answer) {
        // A gateway that keeps sending lines but never the answer is held to the same bound.
        const int left = MillisecondsUntil(deadline);
        if (left == 0)
            return Answer::None;
        pollfd watched[2] = {{stream, POLLIN, 0}, {stop, POLLIN, 0}};
        const int ready = poll(watched, 2, left);
        if (ready == 0)
            return Answer::None;
        if ((ready < 0 && errno != EINTR) || watched[1].revents != 0)
            return Answer::Gone;
        if (ready <= 0)
            continue;
        const std::optional<size_t> got = ReadGreetingLines(stream, onLine);
        if (!got || (*got == 0 && HungUp(watched[0].revents)))
            return answer.value_or(Answer::Gone);
    }
    return *answer;
}

GatewayLink::Greeting IkonvertLink::Failed(Answer answer) const
{
    const std::string command = std::string(CommandPrefix) + std::string(asked_);
    const bool tcp = !OnSerialDevice();
    switch (answer) {
    case Answer::Refused:
        return {false, ILLNET, "the gateway refused " + command + ": NAK," + refusal_};
    case Answer::None:
        return {false, tcp ? ILLNET : ILLHW,
                "no answer to " + command + " within " + std::to_string(AnswerTimeout.count() / 1000) + " s" +
                    (tcp ? ": is that port the gateway's NMEA 2000 server?"
                         : ": not an iKonvert, or not at this line speed (@<speed>), or another program reads it "
                           "too (ModemManager probes a serial device for a few seconds after it is plugged in)")};
    case Answer::Gone:
    case Answer::Accepted:
        break;
    }
    return {false, tcp ? ILLNET : ILLHW,
            tcp ? "the gateway closed the connection while being set up" : "went away while being opened"};
}

void IkonvertLink::TakeLine(std::string_view line)
{
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    if (!ParseIkonvertMessage(line, message_))
        return;
    for (const CanMsg& frame : frames_.Split(message_.message))
        queue_.Push(frame);
}
