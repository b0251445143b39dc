// A link to a Digital Yacht iKonvert on its USB serial device, or to a NavLink2's TCP server,
// reached and read as every gateway is (GatewayLink.h): the gateway hands on whole NMEA 2000
// messages (IkonvertLine.h), which the link splits into the frames the bus carried for them
// (MessageFrames.h). It only listens. Its greeting, on the device and on each TCP connection,
// takes the gateway off the bus (N2NET_OFFLINE), sets the NavLink2's mode (N2NET_MODE,15) and puts
// it back on the bus passing every PGN (N2NET_INIT,ALL), each command awaiting its answer; the
// gateway passes nothing before. Over TCP it is greeted again on each connection made again.
#pragma once

#include "GatewayLink.h"
#include "IkonvertLine.h"
#include "MessageFrames.h"

#include <chrono>
#include <string>
#include <string_view>

// A line speed the iKonvert's USB serial chip needs; canboat's too.
inline constexpr uint32_t IkonvertLineSpeed = 230400;

class IkonvertLink : public GatewayLink {
public:
    // How long each command waits for its answer: a gateway that says nothing within it is no
    // iKonvert, or not at that line speed.
    static constexpr std::chrono::milliseconds AnswerTimeout{1000};

    explicit IkonvertLink(ReceiveQueue& queue)
        : GatewayLink(queue, "ikonvert", "NMEA 2000 server", MaxIkonvertLineLength)
    {
    }
    ~IkonvertLink() override { Close(); }

    // `interface` is "<serial device>[@<line speed>]" or "tcp://HOST:PORT". Every status but 0
    // comes with one line on standard error (see PcanUsb.h).
    DriverStatus Open(const std::string& interface, uint16_t bitTiming, uint32_t bitRate,
                      bool standardOnly) override;

private:
    enum class Answer { Accepted, Refused, None, Gone };

    // The commands, each awaited.
    Greeting Greet(int stream, int stop) override;
    // Sends "$PDGY,<command>" CR LF and reads until the gateway answers it, `stop` is readable or
    // AnswerTimeout passes, however many other lines keep coming. Other lines before the answer
    // are let go; those after the last command's answer in the same read are taken as while
    // open, those after an earlier one's let go.
    Answer Ask(int stream, std::string_view command, int stop);
    // What CAN_Init says and returns for `answer` to the command awaited.
    Greeting Failed(Answer answer) const;
    void TakeLine(std::string_view line) override;

    // The command awaited and what the gateway said, for Failed.
    std::string_view asked_;
    std::string refusal_;
    // The thread's own, once open.
    IkonvertMessage message_;
    MessageFrames frames_;
};
