#include "SocketcandMessage.h"

#include "CanFrameText.h"
#include "YdRawInterface.h"

#include <algorithm>

namespace {

constexpr std::string_view TcpScheme = "tcp://";
constexpr std::string_view FramePrefix = "< frame ";
constexpr std::string_view ErrorPrefix = "< error ";
constexpr size_t MinClassDigits = 3;
constexpr size_t MaxClassDigits = 8;

// The next field of `rest`, up to its space, which is taken too; nothing where no space ends it.
std::optional<std::string_view> TakeField(std::string_view& rest)
{
    const size_t space = rest.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    const std::string_view field = rest.substr(0, space);
    rest.remove_prefix(space + 1);
    return field;
}

}  // namespace

bool IsSocketcandBus(std::string_view name)
{
    return !name.empty() && name.size() <= MaxSocketcandBusLength &&
           std::all_of(name.begin(), name.end(),
                       [](char c) { return c > ' ' && c < 0x7F && c != '/' && c != '<' && c != '>'; });
}

std::optional<SocketcandPlace> ParseSocketcandPlace(std::string_view interface)
{
    if (!interface.starts_with(TcpScheme))
        return std::nullopt;
    const size_t slash = interface.find('/', TcpScheme.size());
    if (slash == std::string_view::npos || !IsSocketcandBus(interface.substr(slash + 1)))
        return std::nullopt;
    const std::optional<YdRawInterface> server =
        ParseYdRawInterface(interface.substr(0, slash), DefaultSocketcandPort);
    if (!server || server->transport != YdRawInterface::Transport::Tcp)
        return std::nullopt;
    return SocketcandPlace{server->host, server->port, std::string(interface.substr(slash + 1))};
}

std::string SocketcandPlaceText(const SocketcandPlace& place)
{
    const bool ipv6 = place.host.find(':') != std::string::npos;
    return std::string(TcpScheme) + (ipv6 ? "[" + place.host + "]" : place.host) + ":" +
           std::to_string(place.port) + "/" + place.bus;
}

std::string_view SocketcandMessageIn(std::string_view piece)
{
    const size_t start = piece.rfind('<');
    return start == std::string_view::npos ? std::string_view() : piece.substr(start);
}

std::optional<SocketcandFrame> ParseSocketcandFrame(std::string_view message)
{
    if (message.size() > MaxSocketcandFrameLength || !message.starts_with(FramePrefix))
        return std::nullopt;
    std::string_view rest = message.substr(FramePrefix.size());
    SocketcandFrame frame;
    const std::optional<std::string_view> id = TakeField(rest);
    const std::optional<std::string_view> time = TakeField(rest);
    const std::optional<std::string_view> data = TakeField(rest);
    if (!id || !time || !data || !rest.empty() || !ReadCanId(*id, frame.message) || !ReadCanTime(*time, frame.seconds, frame.micros) ||
        !ReadCanData(*data, frame.message))
        return std::nullopt;
    return frame;
}

std::optional<uint32_t> ParseSocketcandErrorFrame(std::string_view message)
{
    if (!message.starts_with(ErrorPrefix))
        return std::nullopt;
    std::string_view rest = message.substr(ErrorPrefix.size());
    const std::optional<std::string_view> classes = TakeField(rest);
    const std::optional<std::string_view> time = TakeField(rest);
    SocketcandFrame timed;
    if (!classes || !time || !rest.empty() || classes->size() < MinClassDigits || classes->size() > MaxClassDigits ||
        !ReadCanTime(*time, timed.seconds, timed.micros))
        return std::nullopt;
    return ReadHexNumber(*classes);
}

SocketcandFrameText SocketcandFrameMessage(const SocketcandFrame& frame)
{
    SocketcandFrameText text;
    char* out = std::copy(FramePrefix.begin(), FramePrefix.end(), text.chars_.data());
    const CanMsg& message = frame.message;
    out = WriteCanId(out, message);
    *out++ = ' ';
    out = WriteCanTime(out, frame.seconds, frame.micros, 1);
    *out++ = ' ';
    out = WriteCanData(out, message);
    *out++ = ' ';
    *out++ = '>';
    text.length_ = static_cast<size_t>(out - text.chars_.data());
    return text;
}
