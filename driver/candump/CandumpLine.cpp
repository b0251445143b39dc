#include "CandumpLine.h"

#include "CanFrameText.h"

#include <algorithm>

namespace {

// As candump -l writes its times: the seconds in ten digits at least.
constexpr size_t PaddedSecondsDigits = 10;

bool IsInterfaceName(std::string_view text)
{
    return !text.empty() && text.size() <= MaxCandumpInterfaceLength &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F && c != '#'; });
}

// "DATA": the bytes, or a remote request's length, into `message`.
bool ReadData(std::string_view text, CanMsg& message)
{
    if (text.starts_with('R')) {
        message.MsgType |= MsgTypeRemote;
        if (text.size() == 1)
            return true;
        if (text.size() != 2 || text[1] < '1' || text[1] > '8')
            return false;
        message.Len = static_cast<uint8_t>(text[1] - '0');
        return true;
    }
    return ReadCanData(text, message);
}

}  // namespace

std::optional<CandumpFrame> ParseCandumpLine(std::string_view line)
{
    if (line.size() > MaxCandumpLineLength || !line.starts_with('('))
        return std::nullopt;
    const size_t close = line.find(") ");
    CandumpFrame frame;
    if (close == std::string_view::npos || !ReadCanTime(line.substr(1, close - 1), frame.seconds, frame.micros))
        return std::nullopt;

    const std::string_view rest = line.substr(close + 2);
    const size_t space = rest.find(' ');
    if (space == std::string_view::npos || !IsInterfaceName(rest.substr(0, space)))
        return std::nullopt;
    const std::string_view text = rest.substr(space + 1);
    const size_t hash = text.find('#');
    if (hash == std::string_view::npos || !ReadCanId(text.substr(0, hash), frame.message) ||
        !ReadData(text.substr(hash + 1), frame.message))
        return std::nullopt;
    return frame;
}

CandumpLineText CandumpLine(const CandumpFrame& frame, std::string_view interface)
{
    CandumpLineText text;
    char* out = text.chars_.data();
    *out++ = '(';
    out = WriteCanTime(out, frame.seconds, frame.micros, PaddedSecondsDigits);
    *out++ = ')';
    *out++ = ' ';
    out = std::copy(interface.begin(), interface.end(), out);
    *out++ = ' ';
    const CanMsg& message = frame.message;
    out = WriteCanId(out, message);
    *out++ = '#';
    if (message.MsgType & MsgTypeRemote) {
        *out++ = 'R';
        if (message.Len > 0)
            *out++ = static_cast<char>('0' + message.Len);
    } else {
        out = WriteCanData(out, message);
    }
    *out++ = '\n';
    text.length_ = static_cast<size_t>(out - text.chars_.data());
    return text;
}
