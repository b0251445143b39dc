// The default traffic, read back the way the instrument and NMEA 2000 decoders read it.
#include "AutopilotBoat.h"
#include "Heading.h"
#include "ScriptedDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr int64_t TicksPerSecond = AutopilotBoat::TicksPerSecond;
constexpr int64_t FullCircleTicks = 360 * TicksPerSecond;

struct SentFrame {
    int64_t tick;
    CanMsg message;
};

std::vector<SentFrame> Traffic(int64_t fromTick, int64_t toTick)
{
    std::vector<SentFrame> sent;
    std::vector<CanMsg> frames;
    for (int64_t tick = fromTick; tick < toTick; ++tick) {
        frames.clear();
        AutopilotBoat::AppendFrames(tick, frames);
        for (const CanMsg& message : frames)
            sent.push_back({tick, message});
    }
    return sent;
}

uint16_t U16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
int16_t I16(const uint8_t* bytes) { return static_cast<int16_t>(U16(bytes)); }
int32_t I32(const uint8_t* bytes)
{
    return static_cast<int32_t>(static_cast<uint32_t>(U16(bytes)) | static_cast<uint32_t>(U16(bytes + 2)) << 16);
}
double Degrees(double radians) { return radians * 180.0 / Pi; }

// The heading the boat steers is a whole number of degrees that grows by one every second; each
// one goes out as NMEA 2000 does, in 0.0001 rad. The instrument's own conversion (factor 1/174,
// half a degree back above 180) shows every whole-degree heading from 0 to 359 as itself: its
// error, +0.3 %, minus half a degree above 180, stays within [0, 1) degree. A heading encoded
// the instrument's way instead (degrees times 174) would show one degree short above 180.
TEST(AutopilotBoatHeading, TheInstrumentShowsTheHeadingSteeredAllRoundTheCircle)
{
    ScriptedDriver driver;
    ResetFrameTable();
    std::vector<int32_t> steered;
    for (const SentFrame& frame : Traffic(0, FullCircleTicks + 2 * TicksPerSecond)) {
        if (frame.message.Id != HeadingFrameId)
            continue;
        steered.push_back(static_cast<int32_t>(frame.tick / TicksPerSecond % 360));
        driver.Queue(Frame(frame.message.Id, {frame.message.Data, frame.message.Data + frame.message.Len}));
        ProcessFrame();
    }
    ASSERT_EQ(steered.size(), 10u * (360 + 2));
    EXPECT_EQ(driver.display.values, steered);
}

TEST(AutopilotBoatHeading, HeadingFieldIsTheTrueHeadingInTenThousandthsOfARadian)
{
    const struct {
        int degrees;
        uint16_t raw;
    } cases[] = {{0, 0}, {1, 175}, {90, 15708}, {180, 31416}, {181, 31590}, {270, 47124}, {359, 62657}};
    for (const auto& c : cases) {
        std::vector<CanMsg> frames;
        AutopilotBoat::AppendFrames(c.degrees * TicksPerSecond, frames);
        const auto heading = std::find_if(frames.begin(), frames.end(),
                                          [](const CanMsg& m) { return m.Id == HeadingFrameId; });
        ASSERT_NE(heading, frames.end());
        EXPECT_EQ(U16(heading->Data + 1), c.raw) << c.degrees << " degrees";
        EXPECT_EQ(static_cast<int>(ConvertHeading(c.raw)), c.degrees) << c.degrees << " degrees";
        EXPECT_EQ(heading->Data[7] & 0x03, 0) << "reference: true north";
    }
}

TEST(AutopilotBoatHeading, SequenceIdentifierCountsAndWraps)
{
    int expected = 0;
    for (const SentFrame& frame : Traffic(0, 300 * 10)) {
        if (frame.message.Id == HeadingFrameId) {
            ASSERT_EQ(frame.message.Data[0], expected) << "tick " << frame.tick;
            expected = (expected + 1) % 253;
        }
    }
}

// Identifiers and counts over the first minute, as the README lists them.
TEST(AutopilotBoatTraffic, SendsEachMessageFromItsSourceAtItsRate)
{
    const std::map<uint32_t, int> expected = {
        {0x09F10500, 240 * 4},  // heading/track control, four fast-packet frames each
        {0x09F10D00, 600},      // rudder
        {0x09F11200, 600},      // vessel heading
        {0x09F11300, 600},      // rate of turn
        {0x09F80101, 600},      // GNSS position, rapid update
        {0x09F80201, 240},      // GNSS course and speed over ground
        {0x0DF11900, 60},       // attitude
        {0x18EEFF00, 1},        // address claim of the autopilot
        {0x18EEFF01, 1},        // address claim of the GNSS receiver
        {0x1DF01100, 1},        // heartbeats
        {0x1DF01101, 1},
        {0x701, 12},            // a CANopen node's heartbeat, 11-bit
    };
    std::map<uint32_t, int> counted;
    for (const SentFrame& frame : Traffic(0, 60 * TicksPerSecond)) {
        const bool standard = frame.message.MsgType == MsgTypeStandard;
        ASSERT_TRUE(standard || frame.message.MsgType == MsgTypeExtended);
        EXPECT_EQ(standard, frame.message.Id <= 0x7FF);
        ++counted[frame.message.Id];
    }
    EXPECT_EQ(counted, expected);
    EXPECT_EQ(N2kId(2, 127250, 0), HeadingFrameId);
}

TEST(AutopilotBoatTraffic, AddressClaimsAndHeartbeatsComeAtStartAndHeartbeatsEveryMinute)
{
    std::vector<CanMsg> frames;
    AutopilotBoat::AppendFrames(0, frames);
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(frames[0].Id, 0x18EEFF00u);
    EXPECT_EQ(frames[1].Id, 0x18EEFF01u);
    EXPECT_EQ(frames[2].Id, 0x1DF01100u);
    frames.clear();
    AutopilotBoat::AppendFrames(60 * TicksPerSecond, frames);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0].Id, 0x1DF01100u);
    EXPECT_EQ(frames[0].Data[2], 1) << "the heartbeat's sequence counter";
    EXPECT_EQ(U16(frames[0].Data), 60000) << "interval, ms";
}

TEST(AutopilotBoatTraffic, AutopilotNameSaysMarineAutopilot)
{
    std::vector<CanMsg> frames;
    AutopilotBoat::AppendFrames(0, frames);
    uint64_t name = 0;
    for (int i = 7; i >= 0; --i)
        name = name << 8 | frames[0].Data[i];
    EXPECT_EQ(name >> 21 & 0x7FF, 2046u) << "manufacturer code";
    EXPECT_EQ(name >> 40 & 0xFF, 150u) << "function: autopilot";
    EXPECT_EQ(name >> 49 & 0x7F, 40u) << "class: steering and control surfaces";
    EXPECT_EQ(name >> 60 & 0x7, 4u) << "industry: marine";
    EXPECT_EQ(name >> 63, 1u) << "arbitrary address capable";
}

// Reassembles each heading/track control message from its fast-packet frames.
TEST(AutopilotBoatTraffic, HeadingTrackControlReassemblesAndAgreesWithTheHeading)
{
    std::vector<uint8_t> payload;
    int expectedFrame = 0;
    int sequence = -1;
    int messages = 0;
    uint16_t lastHeading = 0;
    for (const SentFrame& frame : Traffic(0, 20 * TicksPerSecond)) {
        const CanMsg& m = frame.message;
        if (m.Id == HeadingFrameId)
            lastHeading = U16(m.Data + 1);
        if (m.Id != 0x09F10500)
            continue;
        ASSERT_EQ(m.Len, 8);
        ASSERT_EQ(m.Data[0] & 0x1F, expectedFrame);
        if (expectedFrame == 0) {
            ASSERT_NE(m.Data[0] >> 5, sequence) << "each message has its own sequence counter";
            sequence = m.Data[0] >> 5;
            ASSERT_EQ(m.Data[1], 21);
            payload.assign(m.Data + 2, m.Data + 8);
        } else {
            ASSERT_EQ(m.Data[0] >> 5, sequence);
            payload.insert(payload.end(), m.Data + 1, m.Data + 8);
        }
        ++expectedFrame;
        if (payload.size() >= 21) {
            EXPECT_EQ(payload[1] & 0x07, 3) << "steering mode: heading control standalone";
            EXPECT_EQ(U16(&payload[19]), lastHeading) << "vessel heading, tick " << frame.tick;
            EXPECT_NEAR(Degrees(I16(&payload[3]) * 1e-4), 5.0, 0.01) << "commanded rudder angle";
            expectedFrame = 0;
            ++messages;
        }
    }
    EXPECT_EQ(messages, 20 * 4);
}

// Decoded as public NMEA 2000 decoders do, the boat turns at one degree a second, at six knots,
// with its rudder a little to starboard, heeling a little, on a circle near its start.
TEST(AutopilotBoatTraffic, FieldsDecodeToTheBoatsMotion)
{
    for (const SentFrame& frame : Traffic(0, 2 * FullCircleTicks / 3)) {
        const CanMsg& m = frame.message;
        const double t = static_cast<double>(frame.tick) / TicksPerSecond;
        switch (m.Id) {
        case 0x09F11300:
            ASSERT_NEAR(Degrees(I32(m.Data + 1) * 3.125e-8), 1.0, 1e-5) << "rate of turn, deg/s";
            break;
        case 0x09F10D00:
            ASSERT_NEAR(Degrees(I16(m.Data + 4) * 1e-4), 5.0, 0.51) << "rudder position";
            break;
        case 0x0DF11900:
            ASSERT_NEAR(Degrees(I16(m.Data + 5) * 1e-4), 3.0, 1.01) << "roll";
            break;
        case 0x09F80201: {
            const double course = Degrees(U16(m.Data + 2) * 1e-4);
            ASSERT_NEAR(std::remainder(course - t, 360.0), 0.0, 0.01) << "course over ground at " << t;
            ASSERT_NEAR(U16(m.Data + 4) * 0.01, 3.09, 0.01) << "speed over ground, m/s";
            break;
        }
        case 0x09F80101:
            ASSERT_NEAR(I32(m.Data) * 1e-7, 46.1, 0.004) << "latitude";
            ASSERT_NEAR(I32(m.Data + 4) * 1e-7, -1.3, 0.006) << "longitude";
            break;
        }
    }
}

}  // namespace
