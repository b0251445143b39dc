#include "SocketcandMessage.h"

#include "HexDigit.h"
#include "YdRawInterface.h"

#include <algorithm>

namespace {

constexpr std::string_view TcpScheme = "tcp://";
constexpr std::string_view FramePrefix = "< frame ";
constexpr std::string_view ErrorPrefix = "< error ";
constexpr size_t MicrosDigits = 6;
constexpr size_t StandardIdDigits = 3;
constexpr size_t ExtendedIdDigits = 8;
constexpr size_t MinClassDigits = 3;
constexpr size_t MaxClassDigits = 8;
constexpr uint32_t LargestStandardId = 0x7FF;
constexpr uint32_t LargestExtendedId = 0x1FFFFFFF;
constexpr size_t MaxDataBytes = 8;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Exactly `text`'s hexadecimal digits, of either case, at most eight.
std::optional<uint32_t> ReadHex(std::string_view text)
{
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return value;
}

// "SECONDS.MICROSECONDS" into `frame`.
bool ReadTime(std::string_view text, SocketcandFrame& frame)
{
    const size_t dot = text.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot > MaxSocketcandSecondsDigits ||
        text.size() - dot - 1 != MicrosDigits)
        return false;
    uint64_t seconds = 0;
    for (char c : text.substr(0, dot)) {
        if (!IsDigit(c))
            return false;
        seconds = seconds * 10 + static_cast<uint64_t>(c - '0');
    }
    uint32_t micros = 0;
    for (char c : text.substr(dot + 1)) {
        if (!IsDigit(c))
            return false;
        micros = micros * 10 + static_cast<uint32_t>(c - '0');
    }
    frame.seconds = seconds;
    frame.micros = micros;
    return true;
}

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

bool ReadId(std::string_view text, CanMsg& message)
{
    const std::optional<uint32_t> id = ReadHex(text);
    if (!id)
        return false;
    if (text.size() == StandardIdDigits && *id <= LargestStandardId)
        message.MsgType = MsgTypeStandard;
    else if (text.size() == ExtendedIdDigits && *id <= LargestExtendedId)
        message.MsgType = MsgTypeExtended;
    else
        return false;
    message.Id = *id;
    return true;
}

bool ReadData(std::string_view text, CanMsg& message)
{
    if (text.size() % 2 != 0 || text.size() > 2 * MaxDataBytes)
        return false;
    for (size_t at = 0; at < text.size(); at += 2) {
        const std::optional<uint32_t> byte = ReadHex(text.substr(at, 2));
        if (!byte)
            return false;
        message.Data[message.Len++] = static_cast<uint8_t>(*byte);
    }
    return true;
}

constexpr char UpperDigits[] = "0123456789ABCDEF";

char* WriteDecimal(char* out, uint64_t value, size_t digits)
{
    char reversed[MaxSocketcandSecondsDigits];
    size_t count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count < digits)
        reversed[count++] = '0';
    while (count > 0)
        *out++ = reversed[--count];
    return out;
}

char* WriteHex(char* out, uint32_t value, size_t digits)
{
    for (size_t i = digits; i > 0; --i)
        *out++ = UpperDigits[(value >> (4 * (i - 1))) & 0xF];
    return out;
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
    if (!id || !time || !data || !rest.empty() || !ReadId(*id, frame.message) || !ReadTime(*time, frame) ||
        !ReadData(*data, frame.message))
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
        !ReadTime(*time, timed))
        return std::nullopt;
    return ReadHex(*classes);
}

SocketcandFrameText SocketcandFrameMessage(const SocketcandFrame& frame)
{
    SocketcandFrameText text;
    char* out = std::copy(FramePrefix.begin(), FramePrefix.end(), text.chars_.data());
    const CanMsg& message = frame.message;
    const bool extended = message.MsgType & MsgTypeExtended;
    out = WriteHex(out, message.Id, extended ? ExtendedIdDigits : StandardIdDigits);
    *out++ = ' ';
    out = WriteDecimal(out, frame.seconds, 1);
    *out++ = '.';
    out = WriteDecimal(out, frame.micros, MicrosDigits);
    *out++ = ' ';
    for (size_t i = 0; i < message.Len; ++i)
        out = WriteHex(out, message.Data[i], 2);
    *out++ = ' ';
    *out++ = '>';
    text.length_ = static_cast<size_t>(out - text.chars_.data());
    return text;
}
