// NMEA 0183 sentences as the gateways that carry the bus in them write them, ended by CR LF:
//
//   $BODY*hh                     hh the XOR of every character between '$' and '*'
//   \TAGS*hh\$BODY*hh            inside an NMEA 4.10 TAG block, whose own checksum covers TAGS
//
// The reader takes one kind of sentence, named by its head, and refuses every other line at its
// first characters, before any checksum is summed; the writers write what the reader takes,
// upper-case. They serve the driver and the simulator alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What follows `head` ("$MXPGN,") in `line` (without its LF; a CR before it is let go) up to
// the checksum, when the line is that sentence, tagged or not, and every checksum holds.
std::optional<std::string_view> Nmea0183Fields(std::string_view line, std::string_view head);

// Any NMEA 0183 sentence: '$', `body` ("GPZDA,..."), its checksum and CR LF.
std::string Nmea0183Sentence(std::string_view body);
// A sentence's field of `digits` upper-case hexadecimal digits for `value`, added to `body`.
void AppendHexField(std::string& body, uint32_t value, int digits);

// `sentence` (ended by CR LF) inside a TAG block of `tags` ("s:MX01,c:1418812345"), with its
// checksum.
std::string InTagBlock(std::string_view tags, std::string_view sentence);
