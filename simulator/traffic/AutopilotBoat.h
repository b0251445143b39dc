// The default traffic: a small boat whose autopilot turns it slowly to starboard through the whole
// circle, one degree a second, at six knots, with a GNSS receiver beside it on the bus.
//
// The autopilot (source address 0) sends its vessel heading, rate of turn and rudder ten times a
// second, its heading/track control four times a second, its attitude once a second; the GNSS
// receiver (source address 1) sends its position ten times a second and its course and speed over
// ground four times a second. Both claim their address and send a heartbeat at start, the
// heartbeat again every minute. Now and then a CANopen node's heartbeat, an 11-bit frame that is
// not NMEA 2000, crosses the bus.
#pragma once

#include "CanDriver.h"

#include <cstdint>
#include <vector>

// The 29-bit identifier of an NMEA 2000 message. PDU1 messages (PGN's second byte below 240)
// carry their destination in the identifier; the others are broadcast.
constexpr uint32_t N2kId(uint32_t priority, uint32_t pgn, uint8_t source, uint8_t destination = 0xFF)
{
    const bool addressed = ((pgn >> 8) & 0xFF) < 240;
    return priority << 26 | (addressed ? pgn | destination : pgn) << 8 | source;
}

namespace AutopilotBoat {

// The boat's traffic runs in steps of 10 ms.
inline constexpr int64_t TickMicros = 10000;
inline constexpr int64_t TicksPerSecond = 100;

// The whole-degree heading that the autopilot's compass reports at `tick`: 0 at start, one degree
// more every second.
int HeadingAt(int64_t tick);

// Appends the frames due at `tick`, in sending order. Each tick's frames follow from the tick
// alone.
void AppendFrames(int64_t tick, std::vector<CanMsg>& frames);

}  // namespace AutopilotBoat
