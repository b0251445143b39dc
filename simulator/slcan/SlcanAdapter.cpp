#include "SlcanAdapter.h"

#include "SlcanLine.h"

#include <cstdio>

namespace {

constexpr std::string_view Version = "V1013";
constexpr std::string_view SerialNumber = "NVBSM";

bool IsBitRateDigit(char c) { return c >= '0' && c <= '8'; }

bool IsHexDigits(std::string_view text)
{
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

}  // namespace

std::optional<SlcanDialect> ParseSlcanDialect(std::string_view name)
{
    if (name == "lawicel")
        return SlcanDialect::Lawicel;
    if (name == "canable")
        return SlcanDialect::Canable;
    if (name == "basic")
        return SlcanDialect::Basic;
    return std::nullopt;
}

std::vector<std::string> SlcanNoiseLines()
{
    using namespace std::string_literals;
    return {
        "",                                   // an empty line
        "T2000000080011223344556677",          // an identifier of 30 bits
        "t8000",                               // a standard identifier of 12 bits
        "T0CF004008001122",                    // fewer bytes than the length says
        "T0CF0040021122334455",                // more bytes than the length says
        "T0CF00400911223344556677889900",      // a length of 9
        "T0CF00400G11",                        // a length that is no digit
        "T0CF004002zz11",                      // data that is not hexadecimal
        "T0CF00400211223",                     // one digit too many
        "T0CF004002112212345",                 // a timestamp of five digits
        "T0CF0040021122\0\0\0\0"s,             // NUL bytes where the timestamp goes
        "T0CF00\0" "40021122"s,                // a NUL byte in the identifier
        "R0CF004002112233",                    // a remote request with data
        "x0CF0040021122",                      // no such frame letter
        "T0CF004",                             // a line cut short
        "T-CF0040021122",                      // a sign
        "\xff\xfe\x80" "T0CF0040021122",       // bytes of no character before a frame
        "T0CF004002\n1122",                    // a line feed inside
        std::string(200, '7'),                 // longer than any line
        "T0CF0040081122334455667788T0CF0040", // two lines run together
    };
}

SlcanAdapter::SlcanAdapter(const SlcanAdapterOptions& options)
    : options_(options), timestamps_(options.timestamps), noise_(options.noise ? SlcanNoiseLines() : std::vector<std::string>())
{
}

void SlcanAdapter::Answer(bool accepted, std::string& out) const
{
    out += accepted ? SlcanEnd : SlcanRefusal;
}

void SlcanAdapter::Command(std::string_view command, std::string& out)
{
    const bool lawicel = options_.dialect == SlcanDialect::Lawicel;
    const bool canable = options_.dialect == SlcanDialect::Canable;
    const char letter = command.empty() ? '\0' : command[0];
    const std::string_view argument = command.empty() ? command : command.substr(1);
    switch (letter) {
    case '\0':
        Answer(true, out);
        return;
    case 'S':
        Answer(!open_ && argument.size() == 1 && IsBitRateDigit(argument[0]), out);
        return;
    case 's':
        Answer(!canable && !open_ && argument.size() == 4 && IsHexDigits(argument), out);
        return;
    case 'O':
    case 'L': {
        const bool listenOnly = letter == 'L' || (canable && silentModeChosen_);
        const bool known = letter == 'O' || lawicel;
        const bool accepted = known && !open_;
        if (accepted) {
            open_ = true;
            listenOnly_ = listenOnly;
        }
        Answer(accepted, out);
        return;
    }
    case 'C':
        Answer(open_ || !lawicel, out);
        open_ = false;
        return;
    case 'M':
        if (canable && (argument == "0" || argument == "1") && !open_) {
            silentModeChosen_ = argument == "1";
            Answer(true, out);
        } else {
            Answer(false, out);
        }
        return;
    case 'F':
        if (!lawicel || !open_) {
            Answer(false, out);
            return;
        }
        {
            char flags[8];
            std::snprintf(flags, sizeof flags, "F%02X", unsigned(options_.flags | (overrun_ ? SlcanDataOverrun : 0)));
            overrun_ = false;  // read, the adapter's flags clear
            out += flags;
            out += SlcanEnd;
        }
        return;
    case 'Z':
        if (!canable && (argument == "0" || argument == "1") && !open_) {
            timestamps_ = argument == "1";
            Answer(true, out);
        } else {
            Answer(false, out);
        }
        return;
    case 'V':
        out += Version;
        out += SlcanEnd;
        return;
    case 'N':
        out += SerialNumber;
        out += SlcanEnd;
        return;
    case 't':
    case 'T':
    case 'r':
    case 'R':
        // Sent on the bus only in normal mode; the simulator's bus has no other listener.
        if (open_ && !listenOnly_ && ParseSlcanFrame(command)) {
            out += letter == 't' || letter == 'r' ? 'z' : 'Z';
            out += SlcanEnd;
        } else {
            Answer(false, out);
        }
        return;
    default:
        Answer(false, out);
        return;
    }
}

void SlcanAdapter::Frame(const CanMsg& message, int64_t milliseconds, std::string& out)
{
    if (!noise_.empty()) {
        out += noise_[nextNoise_];
        out += SlcanEnd;
        nextNoise_ = (nextNoise_ + 1) % noise_.size();
    }
    const std::optional<uint16_t> timestamp =
        timestamps_ ? std::optional<uint16_t>(static_cast<uint16_t>(milliseconds % 60000)) : std::nullopt;
    out += SlcanFrameLine(message, options_.dialect == SlcanDialect::Canable, timestamp).View();
    out += SlcanEnd;
}
