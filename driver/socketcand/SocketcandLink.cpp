#include "SocketcandLink.h"

#include "ErrorLine.h"
#include "SocketCanFrames.h"
#include "SocketcandBeacon.h"

#include <linux/can/error.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view AutoInterface = "auto";
constexpr std::string_view Hello = "< hi ";
constexpr std::string_view Accepted = "< ok ";
constexpr std::string_view Refusal = "< error ";
constexpr std::string_view RawMode = "< rawmode >";

// What a server said, as a line on standard error can show it: its own characters, '?' for
// those that are not printable, its first ShownLength of them.
constexpr size_t ShownLength = 64;
std::string Shown(std::string_view said)
{
    std::string shown(said.substr(0, ShownLength));
    std::replace_if(shown.begin(), shown.end(), [](char c) { return c < ' ' || c >= 0x7F; }, '?');
    return shown + (said.size() > ShownLength ? "..." : ">");
}

}  // namespace

DriverStatus SocketcandLink::Open(const std::string& interface, uint16_t, uint32_t bitRate, bool standardOnly)
{
    SocketcandPlace place;
    if (interface == AutoInterface) {
        if (const DriverStatus found = FindByBeacon(place); found != 0)
            return found;
    } else if (const std::optional<SocketcandPlace> named = ParseSocketcandPlace(interface)) {
        place = *named;
    } else {
        SayOnStandardError("socketcand: '" + interface +
                           "' names no server's interface: tcp://HOST[:PORT]/<interface>, or auto");
        return ILLHW;
    }
    host_ = place.host;
    bus_ = place.bus;
    // A socketcand bus carries standard frames too: message type 0 keeps those alone, where a
    // gateway of extended frames would keep none.
    standardOnly_ = standardOnly;
    return OpenNetwork(interface, Transport::Tcp, place.host, place.port, bitRate, false);
}

DriverStatus SocketcandLink::FindByBeacon(SocketcandPlace& place) const
{
    const std::string port = "UDP port " + std::to_string(SocketcandBeaconPort);
    std::vector<SocketcandPlace> heard;
    const Reaching listened = HearSocketcandBeacons(BeaconListening, -1, heard);
    switch (listened.outcome) {
    case Reaching::Outcome::Done:
        break;
    case Reaching::Outcome::PortInUse:
        Say(std::string(AutoInterface), port + ", where socketcand's beacons come, is held by another program");
        return NETINUSE;
    case Reaching::Outcome::Resources:
        Say(std::string(AutoInterface), "the system gives no socket: " + ErrorText(listened.error));
        return RESOURCE;
    default:
        Say(std::string(AutoInterface), port + " cannot be listened on: " + ErrorText(listened.error));
        return ILLNET;
    }
    if (heard.empty()) {
        Say(std::string(AutoInterface), "no socketcand server's beacon named an interface on " + port + " within " +
                                            std::to_string(BeaconListening.count() / 1000) +
                                            " s: is it running with its beacon, on this computer's network? Or name "
                                            "it: socketcand:tcp://HOST[:PORT]/<interface>");
        return ILLNET;
    }
    if (heard.size() > 1) {
        // In order, whichever beacon came first.
        std::sort(heard.begin(), heard.end());
        std::string named;
        for (const SocketcandPlace& one : heard)
            named += (named.empty() ? "socketcand:" : ", socketcand:") + SocketcandPlaceText(one);
        Say(std::string(AutoInterface),
            std::to_string(heard.size()) + " interfaces are served: name the one to read, " + named);
        return ILLHW;
    }
    place = heard.front();
    return 0;
}

GatewayLink::Greeting SocketcandLink::Greet(int socket, int stop)
{
    std::string said;
    Heard heard = Await(socket, stop, said);
    if (heard != Heard::Message || said != Hello)
        return Unanswered(heard, "", said);
    for (const std::string& request : {"< open " + bus_ + " >", std::string(RawMode)}) {
        if (!SendToGateway(socket, request, AnswerTimeout))
            return Unanswered(Heard::Closed, request, said);
        heard = Await(socket, stop, said);
        if (heard != Heard::Message || said != Accepted)
            return Unanswered(heard, request, said);
    }
    return {true, 0, {}};
}

// Read a byte at a time, so that what follows the last answer stays in the socket for the
// link's reads. A server that goes on without a '>' has answered what it said so far: no flood
// holds CAN_Init longer than its bytes up to the piece's length.
SocketcandLink::Heard SocketcandLink::Await(int socket, int stop, std::string& message) const
{
    message.clear();
    const Clock::time_point deadline = Clock::now() + AnswerTimeout;
    for (size_t taken = 0; taken <= MaxSocketcandPieceLength;) {
        // Bytes that keep trickling in without a '>' are held to the same bound.
        if (Clock::now() >= deadline)
            return Heard::Silent;
        char c = 0;
        const ssize_t got = read(socket, &c, 1);
        if (got == 0)
            return Heard::Closed;
        if (got < 0 && errno != EAGAIN && errno != EINTR)
            return Heard::Closed;
        if (got < 0) {
            pollfd watched[2] = {{socket, POLLIN, 0}, {stop, POLLIN, 0}};
            const int ready = poll(watched, 2, MillisecondsUntil(deadline));
            if (ready == 0)
                return Heard::Silent;
            if (ready > 0 && watched[1].revents != 0)
                return Heard::Stopped;
            continue;
        }
        ++taken;
        if (c == '>')
            return Heard::Message;
        if (c == '<')
            message.clear();
        message += c;
    }
    return Heard::Message;
}

GatewayLink::Greeting SocketcandLink::Unanswered(Heard heard, std::string_view request, const std::string& said) const
{
    const std::string at = request.empty() ? std::string("on connecting") : "to " + std::string(request);
    switch (heard) {
    case Heard::Stopped:
        return {false, ILLNET, "stopped"};
    case Heard::Silent:
        return {false, ILLNET,
                host_ + " said nothing within " + std::to_string(AnswerTimeout.count() / 1000) + " s " + at +
                    ": is that port socketcand's?"};
    case Heard::Closed:
        return {false, ILLNET, host_ + " closed the connection " + at + ": is that port socketcand's?"};
    case Heard::Message:
        break;
    }
    if (said.starts_with(Refusal) && request.starts_with("< open "))
        return {false, ILLHW,
                host_ + " does not serve the interface " + bus_ + ": " + Shown(said) +
                    " (socketcand serves those of its -i option, which its beacon names)"};
    return {false, ILLNET, host_ + " answered " + Shown(said) + " " + at + ": is that port socketcand's?"};
}

void SocketcandLink::TakeLine(std::string_view piece)
{
    const std::string_view message = SocketcandMessageIn(piece);
    if (const std::optional<SocketcandFrame> frame = ParseSocketcandFrame(message)) {
        if (!standardOnly_ || !(frame->message.MsgType & MsgTypeExtended))
            queue_.Push(frame->message);
        return;
    }
    if (const std::optional<uint32_t> classes = ParseSocketcandErrorFrame(message)) {
        can_frame error{};
        error.can_id = CAN_ERR_FLAG | (*classes & CAN_ERR_MASK);
        queue_.SetBusState(BusStateAfterErrorFrame(queue_.BusState(), error));
    }
}
