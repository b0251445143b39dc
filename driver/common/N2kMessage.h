// One NMEA 2000 message as a message gateway hands it on (Actisense, iKonvert, N2K ASCII): its
// fast-packet or transport frames already joined, with what the frames' identifier carried.
#pragma once

#include <cstddef>
#include <cstdint>

// The longest payload: the transport protocol's 255 packets of 7 bytes.
inline constexpr size_t MaxN2kPayload = 255 * 7;

struct N2kMessage {
    uint8_t priority = 0;        // 0 to 7
    uint32_t pgn = 0;            // 18 bits: extended data page, data page, PDU format, PDU specific
    uint8_t source = 0;
    uint8_t destination = 0xFF;  // 255 for every device; carried only where the PDU format is below 240
    const uint8_t* payload = nullptr;
    size_t length = 0;           // bytes at payload, up to MaxN2kPayload
};
