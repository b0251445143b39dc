// The slcan (LAWICEL) ASCII protocol that serial CAN adapters speak (CANUSB, CANable's slcan
// firmware, USBtin): the host sends one-letter commands, each ended by CR; the adapter answers
// each with CR, or BEL where it refuses it, and sends the frames it receives as lines of their
// own, in the same stream.
//
//   t<iii><l><dd...>[<tttt>]        a standard frame: 3 hexadecimal digits of identifier, the
//   T<iiiiiiii><l><dd...>[<tttt>]   length 0 to 8, that many bytes; 8 digits for an extended one
//   r<iii><l>[<tttt>]               remote requests, with the length they ask for
//   R<iiiiiiii><l>[<tttt>]
//   F<ff>                           the answer to F: the status flags below
//
// tttt is the adapter's own millisecond timestamp, there after Z1. Adapters write hexadecimal
// in upper or lower case.
#pragma once

#include "CanDriver.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

inline constexpr char SlcanEnd = '\r';
inline constexpr char SlcanRefusal = '\a';

// The longest line an adapter sends: T, 8 digits of identifier, the length, 16 of data and a
// timestamp.
inline constexpr size_t MaxSlcanLineLength = 30;

// The status flags that F reads (the SJA1000's interrupt flags, as the CANUSB reports them).
inline constexpr uint8_t SlcanReceiveFifoFull = 0x01;
inline constexpr uint8_t SlcanTransmitFifoFull = 0x02;
inline constexpr uint8_t SlcanErrorWarning = 0x04;
inline constexpr uint8_t SlcanDataOverrun = 0x08;
inline constexpr uint8_t SlcanErrorPassive = 0x20;
inline constexpr uint8_t SlcanArbitrationLost = 0x40;
inline constexpr uint8_t SlcanBusError = 0x80;

// One line's text, without its CR.
class SlcanText {
public:
    std::string_view View() const { return {chars_.data(), length_}; }
    void Append(char c) { chars_[length_++] = c; }  // never beyond MaxSlcanLineLength

private:
    std::array<char, MaxSlcanLineLength> chars_;
    size_t length_ = 0;
};

// The frame that `line` describes; nothing unless it is exactly a frame line: its letter, every
// digit hexadecimal, an identifier in range for its kind, a length of 0 to 8 and exactly as
// many bytes (none for a remote request), and then nothing or a 4-digit timestamp.
std::optional<CanMsg> ParseSlcanFrame(std::string_view line);

// The line of `message`, a classic frame, with its hexadecimal in lower or upper case and
// `timestamp` (below 60000, as adapters count) when given.
SlcanText SlcanFrameLine(const CanMsg& message, bool lowerCase, std::optional<uint16_t> timestamp);

// The flags of an answer to F; nothing for any other line.
std::optional<uint8_t> ParseSlcanFlags(std::string_view line);

// The bus state that `flags` report: BUSHEAVY for error passive, otherwise BUSLIGHT for error
// warning, otherwise 0. A bus error alone is one error seen, not a state: the warning and
// passive flags say how far errors have gone.
DriverStatus BusStateOfSlcanFlags(uint8_t flags);
// Whether `flags` report frames lost in the adapter: data overrun, or its receive FIFO full.
inline bool SlcanFlagsReportOverrun(uint8_t flags)
{
    return (flags & (SlcanDataOverrun | SlcanReceiveFifoFull)) != 0;
}

// The digit of the S command for `bitRate` (S0 10 kbit/s to S8 1 Mbit/s); nothing for a rate that
// S does not name.
std::optional<char> SlcanBitRateDigit(uint32_t bitRate);
