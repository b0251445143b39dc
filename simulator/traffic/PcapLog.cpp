#include "PcapLog.h"

#include <pcap/pcap.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t ExtendedFlag = 0x80000000;
constexpr uint32_t RemoteFlag = 0x40000000;
constexpr uint32_t ErrorFlag = 0x20000000;
constexpr uint32_t ExtendedIdMask = 0x1FFFFFFF;
constexpr uint32_t StandardIdMask = 0x7FF;
constexpr size_t SocketCanHeader = 8;
constexpr uint8_t MaxDataBytes = 8;
constexpr int SocketCanLinkType = 227;
// As far as a candump log's twelve digits of seconds go.
constexpr int64_t LatestSeconds = 999'999'999'999;

constexpr uint32_t PcapMagic = 0xA1B2C3D4;
constexpr uint32_t PcapNanoMagic = 0xA1B23C4D;
constexpr uint32_t PcapngMagic = 0x0A0D0D0A;

uint32_t ByteSwapped(uint32_t value) { return __builtin_bswap32(value); }

}  // namespace

bool IsPcapCapture(std::span<const char> bytes)
{
    if (bytes.size() < 4)
        return false;
    uint32_t magic = 0;
    std::memcpy(&magic, bytes.data(), 4);
    for (const uint32_t known : {PcapMagic, PcapNanoMagic, PcapngMagic})
        if (magic == known || magic == ByteSwapped(known))
            return true;
    return false;
}

std::unique_ptr<PcapLog> PcapLog::Open(int fd, std::string& error)
{
    const int copy = ::dup(fd);
    FILE* file = copy >= 0 ? ::fdopen(copy, "rb") : nullptr;
    if (file == nullptr) {
        if (copy >= 0)
            ::close(copy);
        error = std::string("cannot be read: ") + std::strerror(errno);
        return nullptr;
    }
    char reason[PCAP_ERRBUF_SIZE] = "";
    pcap* capture = pcap_fopen_offline_with_tstamp_precision(file, PCAP_TSTAMP_PRECISION_MICRO, reason);
    if (capture == nullptr) {
        std::fclose(file);
        error = std::string("is not a capture libpcap reads: ") + reason;
        return nullptr;
    }
    const int linkType = pcap_datalink(capture);
    if (linkType != SocketCanLinkType) {
        const char* name = pcap_datalink_val_to_name(linkType);
        const char* description = pcap_datalink_val_to_description(linkType);
        error = "is a capture of link type " + std::to_string(linkType) + " (" + (name ? name : "unknown") +
                (description ? std::string(", ") + description : std::string()) +
                "), not of a SocketCAN interface (227, CAN_SOCKETCAN): no frame to play";
        pcap_close(capture);
        return nullptr;
    }
    return std::unique_ptr<PcapLog>(new PcapLog(capture));
}

PcapLog::~PcapLog()
{
    pcap_close(capture_);
}

PcapLog::Result PcapLog::Next(LogEntry& entry, std::string& error)
{
    pcap_pkthdr* header = nullptr;
    const u_char* bytes = nullptr;
    const int got = pcap_next_ex(capture_, &header, &bytes);
    if (got == PCAP_ERROR_BREAK)
        return Result::End;
    if (got != 1) {
        error = pcap_geterr(capture_);
        return Result::Broken;
    }
    // pcapng's 64-bit times reach far beyond any capture's, and beyond what microseconds hold.
    if (header->ts.tv_sec < 0 || header->ts.tv_sec > LatestSeconds) {
        error = "a record timed " + std::to_string(header->ts.tv_sec) + " s after 1970, which no capture is";
        return Result::Malformed;
    }
    entry.timed = true;
    entry.timeOfDay = false;
    entry.micros = int64_t{header->ts.tv_sec} * 1'000'000 + header->ts.tv_usec;
    if (header->caplen < SocketCanHeader) {
        error = "a record of " + std::to_string(header->caplen) + " bytes, shorter than a SocketCAN frame's header";
        return Result::Malformed;
    }
    const uint32_t flagged = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    const uint8_t length = bytes[4];
    if (flagged & ErrorFlag) {
        error = "an error frame, which is not played";
        return Result::Malformed;
    }
    if (length > MaxDataBytes) {
        error = "a CAN FD frame of " + std::to_string(length) + " bytes, which is not played";
        return Result::Malformed;
    }
    CanMsg& message = entry.message;
    message = CanMsg{};
    const bool extended = flagged & ExtendedFlag;
    message.Id = flagged & (extended ? ExtendedIdMask : StandardIdMask);
    message.MsgType = extended ? MsgTypeExtended : MsgTypeStandard;
    message.Len = length;
    if (flagged & RemoteFlag) {
        message.MsgType |= MsgTypeRemote;
        return Result::Frame;
    }
    if (header->caplen < SocketCanHeader + length) {
        error = "a frame of " + std::to_string(length) + " bytes cut off at " +
                std::to_string(header->caplen - SocketCanHeader);
        return Result::Malformed;
    }
    std::memcpy(message.Data, bytes + SocketCanHeader, length);
    return Result::Frame;
}
