#include "AutopilotBoat.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double Degree = Pi / 180.0;

constexpr uint8_t AutopilotAddress = 0;
constexpr uint8_t GnssAddress = 1;
constexpr uint32_t CanOpenHeartbeatId = 0x701;  // node 1
constexpr uint8_t CanOpenOperational = 0x05;

// Field resolutions of NMEA 2000.
constexpr double AngleUnit = 1e-4;          // rad
constexpr double RateUnit = 1e-6 / 32.0;    // rad/s, 32-bit rate of turn
constexpr double RateOrderUnit = 1e-3 / 32.0;  // rad/s, 16-bit rate of turn order
constexpr double LatLonUnit = 1e-7;         // degree
constexpr double SpeedUnit = 0.01;          // m/s
constexpr uint16_t HeartbeatIntervalMs = 60000;
// A sequence identifier counts from 0 to 252; 253 to 255 say "none".
constexpr int64_t SequenceIds = 253;
constexpr int FastPacketCounters = 8;
constexpr int MaxPayload = 21;

// Not available, in the field widths of NMEA 2000.
constexpr uint16_t NoUnsigned16 = 0xFFFF;
constexpr int16_t NoSigned16 = 0x7FFF;

// The boat.
constexpr double TurnRate = 1.0 * Degree;            // rad/s, to starboard
constexpr double SpeedOverGround = 6 * 1852.0 / 3600;  // six knots, in m/s
constexpr double RudderAngle = 5.0 * Degree;          // to starboard
constexpr double RudderLimit = 30.0 * Degree;
constexpr double OffHeadingLimit = 10.0 * Degree;
constexpr double StartLatitude = 46.1;    // in the Pertuis d'Antioche, off La Rochelle
constexpr double StartLongitude = -1.3;
constexpr double MetresPerDegreeOfLatitude = 111320.0;

// NMEA 2000 NAME fields of the two devices.
constexpr uint64_t FreeManufacturerCode = 2046;  // left free in the NMEA list, as DIY devices use
constexpr uint64_t MarineIndustry = 4;
constexpr uint64_t SteeringClass = 40, AutopilotFunction = 150;
constexpr uint64_t NavigationClass = 60, GnssFunction = 145;

// Periods and phases, in ticks, so that the messages do not all leave at once.
constexpr int64_t FastPeriod = 10, HeadingPhase = 0, PositionPhase = 3, RudderPhase = 5;
constexpr int64_t QuarterPeriod = 25, ControlPhase = 7, CourseOverGroundPhase = 17;
constexpr int64_t AttitudePeriod = 100, AttitudePhase = 50;
constexpr int64_t CanOpenPeriod = 500, CanOpenPhase = 250;
constexpr int64_t HeartbeatPeriod = 6000;

double Seconds(int64_t tick) { return static_cast<double>(tick) / AutopilotBoat::TicksPerSecond; }

uint16_t UnsignedAngle(double radians) { return static_cast<uint16_t>(std::lround(radians / AngleUnit)); }
int16_t SignedAngle(double radians) { return static_cast<int16_t>(std::lround(radians / AngleUnit)); }

// Little-endian fields, in order, as NMEA 2000 lays them out.
class Payload {
public:
    Payload& U8(uint8_t value)
    {
        bytes_[size_++] = value;
        return *this;
    }
    Payload& U16(uint16_t value) { return U8(static_cast<uint8_t>(value)).U8(static_cast<uint8_t>(value >> 8)); }
    Payload& I16(int16_t value) { return U16(static_cast<uint16_t>(value)); }
    Payload& I32(int32_t value)
    {
        const uint32_t bits = static_cast<uint32_t>(value);
        return U16(static_cast<uint16_t>(bits)).U16(static_cast<uint16_t>(bits >> 16));
    }
    Payload& U64(uint64_t value) { return I32(static_cast<int32_t>(value)).I32(static_cast<int32_t>(value >> 32)); }

    const uint8_t* Bytes() const { return bytes_; }
    int Size() const { return size_; }

private:
    uint8_t bytes_[MaxPayload] = {};
    int size_ = 0;
};

CanMsg Message(uint32_t id, uint8_t msgType, const uint8_t* bytes, int size)
{
    CanMsg message{};
    message.Id = id;
    message.MsgType = msgType;
    message.Len = static_cast<uint8_t>(size);
    std::memcpy(message.Data, bytes, static_cast<size_t>(size));
    return message;
}

void Single(uint32_t id, const Payload& payload, std::vector<CanMsg>& frames)
{
    frames.push_back(Message(id, MsgTypeExtended, payload.Bytes(), payload.Size()));
}

// A payload longer than eight bytes goes out in fast-packet frames: the first holds the
// sequence and frame counters, the length and six bytes; the next ones their counters and seven
// bytes; the last is padded with 0xFF.
void FastPacket(uint32_t id, int sequence, const Payload& payload, std::vector<CanMsg>& frames)
{
    int sent = 0;
    for (int frame = 0; sent < payload.Size(); ++frame) {
        uint8_t bytes[8];
        std::memset(bytes, 0xFF, sizeof bytes);
        bytes[0] = static_cast<uint8_t>(sequence << 5 | frame);
        int at = 1;
        if (frame == 0)
            bytes[at++] = static_cast<uint8_t>(payload.Size());
        while (at < 8 && sent < payload.Size())
            bytes[at++] = payload.Bytes()[sent++];
        frames.push_back(Message(id, MsgTypeExtended, bytes, 8));
    }
}

uint64_t Name(uint64_t uniqueNumber, uint64_t deviceClass, uint64_t function)
{
    constexpr uint64_t ArbitraryAddressCapable = 1;
    return uniqueNumber | FreeManufacturerCode << 21 | function << 40 | deviceClass << 49 | MarineIndustry << 60 |
           ArbitraryAddressCapable << 63;
}

uint8_t SequenceId(int64_t count) { return static_cast<uint8_t>(count % SequenceIds); }

// The true course over ground, which turns smoothly.
double CourseOverGround(int64_t tick) { return std::fmod(TurnRate * Seconds(tick), 2 * Pi); }

void Heading(int64_t tick, std::vector<CanMsg>& frames)
{
    const uint8_t sid = SequenceId(tick / FastPeriod);
    Payload heading;
    heading.U8(sid).U16(UnsignedAngle(AutopilotBoat::HeadingAt(tick) * Degree));
    heading.I16(NoSigned16).I16(NoSigned16);  // deviation, variation
    heading.U8(0xFC);                         // true north, reserved bits set
    Single(N2kId(2, 127250, AutopilotAddress), heading, frames);

    Payload rateOfTurn;
    rateOfTurn.U8(sid).I32(static_cast<int32_t>(std::lround(TurnRate / RateUnit))).U8(0xFF).U8(0xFF).U8(0xFF);
    Single(N2kId(2, 127251, AutopilotAddress), rateOfTurn, frames);
}

void Rudder(int64_t tick, std::vector<CanMsg>& frames)
{
    const double position = RudderAngle + 0.5 * Degree * std::sin(2 * Pi * Seconds(tick) / 10);
    Payload rudder;
    rudder.U8(0).U8(0xF8);  // instance 0; no direction order, reserved bits set
    rudder.I16(NoSigned16).I16(SignedAngle(position)).U16(0xFFFF);
    Single(N2kId(2, 127245, AutopilotAddress), rudder, frames);
}

void HeadingTrackControl(int64_t tick, std::vector<CanMsg>& frames)
{
    constexpr uint8_t HeadingControlStandalone = 3, TurnRateControlled = 1, ToStarboard = 1;
    const int heading = AutopilotBoat::HeadingAt(tick);
    Payload control;
    control.U8(0x00);  // no limit exceeded, no override
    control.U8(HeadingControlStandalone | TurnRateControlled << 3);  // true heading reference
    control.U8(0x1F | ToStarboard << 5);
    control.I16(SignedAngle(RudderAngle));
    control.U16(UnsignedAngle((heading + 1) % 360 * Degree));  // heading to steer
    control.U16(NoUnsigned16);                                 // track
    control.U16(UnsignedAngle(RudderLimit)).U16(UnsignedAngle(OffHeadingLimit));
    control.I16(NoSigned16);  // radius of turn order
    control.I16(static_cast<int16_t>(std::lround(TurnRate / RateOrderUnit)));
    control.I16(NoSigned16);  // off-track limit
    control.U16(UnsignedAngle(heading * Degree));
    FastPacket(N2kId(2, 127237, AutopilotAddress), static_cast<int>(tick / QuarterPeriod % FastPacketCounters), control,
               frames);
}

void Attitude(int64_t tick, std::vector<CanMsg>& frames)
{
    const double t = Seconds(tick);
    Payload attitude;
    attitude.U8(SequenceId(tick / FastPeriod)).I16(NoSigned16);  // yaw
    attitude.I16(SignedAngle(1.0 * Degree * std::sin(2 * Pi * t / 5)));
    attitude.I16(SignedAngle(3.0 * Degree + 1.0 * Degree * std::sin(2 * Pi * t / 8)));
    attitude.U8(0xFF);
    Single(N2kId(3, 127257, AutopilotAddress), attitude, frames);
}

// On a circle of radius speed / turn rate, starting northwards from the start position.
void Position(int64_t tick, std::vector<CanMsg>& frames)
{
    const double radius = SpeedOverGround / TurnRate;
    const double turned = TurnRate * Seconds(tick);
    const double north = radius * std::sin(turned);
    const double east = radius * (1 - std::cos(turned));
    const double latitude = StartLatitude + north / MetresPerDegreeOfLatitude;
    const double longitude =
        StartLongitude + east / (MetresPerDegreeOfLatitude * std::cos(StartLatitude * Degree));
    Payload position;
    position.I32(static_cast<int32_t>(std::lround(latitude / LatLonUnit)));
    position.I32(static_cast<int32_t>(std::lround(longitude / LatLonUnit)));
    Single(N2kId(2, 129025, GnssAddress), position, frames);
}

void CourseAndSpeed(int64_t tick, std::vector<CanMsg>& frames)
{
    Payload course;
    course.U8(SequenceId(tick / QuarterPeriod)).U8(0xFC);  // true north, reserved bits set
    course.U16(static_cast<uint16_t>(UnsignedAngle(CourseOverGround(tick)) % UnsignedAngle(2 * Pi)));
    course.U16(static_cast<uint16_t>(std::lround(SpeedOverGround / SpeedUnit))).U16(0xFFFF);
    Single(N2kId(2, 129026, GnssAddress), course, frames);
}

void AddressClaims(std::vector<CanMsg>& frames)
{
    Payload autopilot;
    autopilot.U64(Name(0x0A2001, SteeringClass, AutopilotFunction));
    Single(N2kId(6, 60928, AutopilotAddress), autopilot, frames);
    Payload gnss;
    gnss.U64(Name(0x0A2002, NavigationClass, GnssFunction));
    Single(N2kId(6, 60928, GnssAddress), gnss, frames);
}

void Heartbeats(int64_t tick, std::vector<CanMsg>& frames)
{
    for (uint8_t source : {AutopilotAddress, GnssAddress}) {
        Payload heartbeat;
        heartbeat.U16(HeartbeatIntervalMs).U8(SequenceId(tick / HeartbeatPeriod));
        heartbeat.U8(0xC0);  // both controllers error-active, equipment operational
        heartbeat.U16(0xFFFF).U16(0xFFFF);
        Single(N2kId(7, 126993, source), heartbeat, frames);
    }
}

void CanOpenHeartbeat(std::vector<CanMsg>& frames)
{
    const uint8_t state = CanOpenOperational;
    frames.push_back(Message(CanOpenHeartbeatId, MsgTypeStandard, &state, 1));
}

}  // namespace

int AutopilotBoat::HeadingAt(int64_t tick) { return static_cast<int>(tick / TicksPerSecond % 360); }

void AutopilotBoat::AppendFrames(int64_t tick, std::vector<CanMsg>& frames)
{
    if (tick == 0)
        AddressClaims(frames);
    if (tick % HeartbeatPeriod == 0)
        Heartbeats(tick, frames);
    if (tick % FastPeriod == HeadingPhase)
        Heading(tick, frames);
    if (tick % FastPeriod == PositionPhase)
        Position(tick, frames);
    if (tick % FastPeriod == RudderPhase)
        Rudder(tick, frames);
    if (tick % QuarterPeriod == ControlPhase)
        HeadingTrackControl(tick, frames);
    if (tick % QuarterPeriod == CourseOverGroundPhase)
        CourseAndSpeed(tick, frames);
    if (tick % AttitudePeriod == AttitudePhase)
        Attitude(tick, frames);
    if (tick % CanOpenPeriod == CanOpenPhase)
        CanOpenHeartbeat(frames);
}
