// A link to an Actisense NGT-1 or NGX-1 gateway (or one that speaks its binary protocol) on its
// serial device, opened by the driver itself with the caller's rights. CAN_Init asks the gateway
// for CAN Direct, the bus's own frames, and where it has none tells it to pass every PGN, and
// awaits its acknowledgment, on the caller's thread; the link's own thread then turns each message
// the gateway passes on (0x93 or 0xD0) into the frames the bus carried for it, takes each frame
// (0x95) as it is, and reads the gateway's status reports for the messages it lost. A gateway's
// TCP server in Actisense data mode (tcp://HOST:PORT: a W2K-1, a PRO-NDC-1E2K) is read as it
// sends, unasked (ActisenseTcpLink.h). It only listens.
#pragma once

#include "ActisenseFrame.h"
#include "ActisenseTcpLink.h"
#include "ActisenseTraffic.h"
#include "FileDescriptor.h"
#include "Link.h"
#include "ReceiveQueue.h"
#include "SerialDevice.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

class ActisenseLink : public Link {
public:
    // How long a command waits for the gateway's answer: one that says nothing within it is no
    // such gateway, or not at that line speed.
    static constexpr std::chrono::milliseconds AnswerTimeout{1000};

    explicit ActisenseLink(ReceiveQueue& queue) : queue_(queue), network_(queue) {}
    ~ActisenseLink() override { Close(); }

    // `interface` is "<serial device>[@<line speed>]" or "tcp://HOST:PORT". Every status but 0 comes with one line on
    // standard error (see PcanUsb.h).
    DriverStatus Open(const std::string& interface, uint16_t bitTiming, uint32_t bitRate,
                      bool standardOnly) override;
    void Close() override;
    // XMTFULL: a gateway is only listened to.
    DriverStatus Write(const CanMsg& message) override;

private:
    struct Answer {
        enum class Kind { Accepted, Refused, None, DeviceGone };
        explicit Answer(Kind kind, int32_t error = 0) : kind(kind), error(error) {}

        Kind kind;
        int32_t error;                  // Refused: the gateway's error code
        std::optional<uint16_t> mode;   // Accepted: the mode in force, where the answer says it
    };

    DriverStatus PassTheBus(const std::string& interface);
    DriverStatus PassEveryPgn(const std::string& interface);
    // Sends the operating mode `mode`, then reads until the gateway answers it or AnswerTimeout
    // passes, however much else keeps coming. Messages before the answer are let go; those after
    // the acknowledgment of "receive all" in the same read are taken as while open.
    Answer SetMode(uint16_t mode);
    // Reads and lets go of what the gateway sends until `until`, however much keeps coming.
    void LetGoUntil(std::chrono::steady_clock::time_point until);
    // Reads once what the device holds: how many bytes came, nothing once the device is gone.
    std::optional<size_t> ReadSome();

    // On the link's thread, and for what follows an answer.
    void Receive();
    void TakeFrame(const ActisenseFrame& frame);

    static constexpr std::string_view NetworkScheme = "tcp://";

    ReceiveQueue& queue_;
    ActisenseTcpLink network_;
    bool onNetwork_ = false;
    SerialDevice device_;
    WakeUp stop_;
    std::thread reader_;
    bool standardOnly_ = false;

    // The reading's own.
    ActisenseReader frames_;
    ActisenseTraffic traffic_;
    std::array<uint8_t, 4096> bytes_{};
    std::optional<Answer> awaited_;  // while a command awaits its answer: the answer once read
    uint16_t askedMode_ = 0;         // the mode that awaits it
    bool messageWhileAwaited_ = false;  // a whole message came while it was awaited
    bool passing_ = false;           // every PGN passes: messages are frames from now on
};
