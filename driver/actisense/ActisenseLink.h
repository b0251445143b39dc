// A link to an Actisense gateway, reached and read as every gateway is (GatewayLink.h), its binary
// frames (ActisenseFrame.h) read as they come. On its serial device, "<device>[@<line speed>]"
// opened by the driver itself with the caller's rights, an NGT-1 or NGX-1 (or a gateway that
// speaks their protocol) is greeted: asked for CAN Direct, the bus's own frames, and where it has
// none told to pass every PGN, each command awaiting the gateway's acknowledgment, and which one
// it passes is said. The TCP server of a gateway in its Actisense data mode ("tcp://HOST:PORT": a
// W2K-1, a PRO-NDC-1E2K) sends unasked and is greeted with nothing. Either way each message the
// gateway passes on (0x93 or 0xD0) becomes the frames the bus carried for it, each frame (0x95) is
// taken as it is (ActisenseTraffic.h), and the gateway's status reports are read for the messages
// it lost. It only listens.
#pragma once

#include "ActisenseFrame.h"
#include "ActisenseTraffic.h"
#include "GatewayLink.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class ActisenseLink : public GatewayLink {
public:
    // How long a command waits for the gateway's answer: one that says nothing within it is no
    // such gateway, or not at that line speed.
    static constexpr std::chrono::milliseconds AnswerTimeout{1000};

    explicit ActisenseLink(ReceiveQueue& queue) : GatewayLink(queue, "actisense", "data server", 0) {}
    ~ActisenseLink() override { Close(); }

    // `interface` is "<serial device>[@<line speed>]" or "tcp://HOST:PORT". Every status but 0
    // comes with one line on standard error (see PcanUsb.h).
    DriverStatus Open(const std::string& interface, uint16_t bitTiming, uint32_t bitRate,
                      bool standardOnly) override;

private:
    struct Answer {
        enum class Kind { Accepted, Refused, None, DeviceGone };
        explicit Answer(Kind kind, int32_t error = 0) : kind(kind), error(error) {}

        Kind kind;
        int32_t error;                  // Refused: the gateway's error code
        std::optional<uint16_t> mode;   // Accepted: the mode in force, where the answer says it
    };

    // On the serial device: CAN Direct, or every PGN.
    Greeting Greet(int stream, int stop) override;
    Greeting PassEveryPgn(int stream);
    // Sends the operating mode `mode`, then reads until the gateway answers it or AnswerTimeout
    // passes, however much else keeps coming. Messages before the answer are let go; those after
    // the acknowledgment of "receive all" in the same read are taken as while open.
    Answer SetMode(int stream, uint16_t mode);
    // Reads and lets go of what the gateway sends until `until`, however much keeps coming.
    void LetGoUntil(int stream, std::chrono::steady_clock::time_point until);

    void TakeLine(std::string_view) override {}
    // On the link's thread, and for what follows an answer.
    void TakeBytes(std::span<const uint8_t> bytes) override;
    void TakeFrame(const ActisenseFrame& frame);

    std::string interface_;      // as given, for the greeting's line
    bool standardOnly_ = false;  // the thread's, once open: the status reports are read all the same

    // The reading's own.
    ActisenseReader frames_;
    ActisenseTraffic traffic_;
    std::optional<Answer> awaited_;  // while a command awaits its answer: the answer once read
    uint16_t askedMode_ = 0;         // the mode that awaits it
    bool messageWhileAwaited_ = false;  // a whole message came while it was awaited
    bool passing_ = false;           // every PGN passes: messages are frames from now on
};
