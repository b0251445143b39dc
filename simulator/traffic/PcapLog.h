// Captures of a SocketCAN interface in pcap or pcapng, as tcpdump -i can0 -w and Wireshark write
// them, read by libpcap. Each record of link type 227 (LINKTYPE_CAN_SOCKETCAN) holds the kernel's
// frame: the identifier with its flags (29-bit, remote, error) in 4 bytes big-endian, the length,
// 3 bytes of flags and padding, then the data. A capture of another link type holds no frame of
// ours.
#pragma once

#include "CanLog.h"

#include <memory>
#include <span>
#include <string>

struct pcap;

// Whether `bytes`, a file's first, begin a pcap or pcapng capture.
bool IsPcapCapture(std::span<const char> bytes);

class PcapLog {
public:
    enum class Result { Frame, Malformed, End, Broken };

    // The capture in `fd` from its start, which the reader does not close; nothing, with what is
    // wrong in `error`, when libpcap cannot read it or its link type is not SocketCAN's.
    static std::unique_ptr<PcapLog> Open(int fd, std::string& error);
    ~PcapLog();
    PcapLog(const PcapLog&) = delete;
    PcapLog& operator=(const PcapLog&) = delete;

    // The next record's frame into `entry`, at the record's time; Malformed, with what is wrong in
    // `error`, for a record that holds no frame that is played (error frames, CAN FD), which the
    // reading goes on after; Broken when libpcap cannot read on, with its reason.
    Result Next(LogEntry& entry, std::string& error);

private:
    explicit PcapLog(pcap* capture) : capture_(capture) {}

    pcap* capture_;
};
