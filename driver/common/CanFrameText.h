// A frame's identifier, data and time as can-utils write them in text, which candump's log
// lines and socketcand's messages share: the identifier in 3 hexadecimal digits for a standard
// frame, 8 for an extended one; the data bytes run together, two digits each; the time
// SECONDS.MICROSECONDS. Readers take either case; writers write upper case, as can-utils do.
#pragma once

#include "CanDriver.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// Exactly `text`'s hexadecimal digits, from one to eight.
std::optional<uint32_t> ReadHexNumber(std::string_view text);
// Exactly `text`'s decimal digits, from one to `maxDigits` (at most 19).
std::optional<uint64_t> ReadDecimalNumber(std::string_view text, size_t maxDigits);
// The identifier and its kind into `message`: false where the digits or their count do not
// make one.
bool ReadCanId(std::string_view text, CanMsg& message);
// Up to eight bytes into `message`'s data and length: false for anything but pairs of digits.
bool ReadCanData(std::string_view text, CanMsg& message);
// "SECONDS.MICROSECONDS": one to 19 digits, then exactly six.
bool ReadCanTime(std::string_view text, uint64_t& seconds, uint32_t& micros);

// At `out`, returning the end: `value` in `digits` hexadecimal digits; in decimal, padded with
// zeros to `minDigits`; `message`'s identifier as its kind has it; its data bytes.
char* WriteHexDigits(char* out, uint32_t value, size_t digits);
char* WriteDecimalDigits(char* out, uint64_t value, size_t minDigits);
char* WriteCanId(char* out, const CanMsg& message);
char* WriteCanData(char* out, const CanMsg& message);
// SECONDS.MICROSECONDS, the seconds padded to `minSecondsDigits`.
char* WriteCanTime(char* out, uint64_t seconds, uint32_t micros, size_t minSecondsDigits);
