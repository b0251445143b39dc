// A link to a Digital Yacht iKonvert on its USB serial device, or to a NavLink2's TCP server: the
// gateway hands on whole NMEA 2000 messages (IkonvertLine.h), which the link splits into the
// frames the bus carried for them (MessageFrames.h). It only listens. CAN_Init takes the gateway
// off the bus (N2NET_OFFLINE), sets the NavLink2's mode (N2NET_MODE,15) and puts it back on the
// bus passing every PGN (N2NET_INIT,ALL), each command awaiting its answer on the caller's
// thread; the gateway passes nothing before. The link's own thread then moves the frames into
// the receive queue; over TCP it reconnects by itself, the gateway set up again each time.
#pragma once

#include "FileDescriptor.h"
#include "GatewayConnection.h"
#include "IkonvertLine.h"
#include "LineSplitter.h"
#include "Link.h"
#include "MessageFrames.h"
#include "ReceiveQueue.h"
#include "SerialDevice.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// A line speed the iKonvert's USB serial chip needs; canboat's too.
inline constexpr uint32_t IkonvertLineSpeed = 230400;

class IkonvertLink : public Link {
public:
    // How long each command waits for its answer: a gateway that says nothing within it is no
    // iKonvert, or not at that line speed.
    static constexpr std::chrono::milliseconds AnswerTimeout{1000};
    // As the ydraw link's: a NavLink2 on Wi-Fi reached within the kernel's second attempt.
    static constexpr std::chrono::milliseconds ConnectTimeout{4000};
    static constexpr std::chrono::milliseconds ReconnectPause{1000};

    explicit IkonvertLink(ReceiveQueue& queue) : queue_(queue) {}
    ~IkonvertLink() override { Close(); }

    // `interface` is "<serial device>[@<line speed>]" or "tcp://HOST:PORT". Every status but 0
    // comes with one line on standard error (see PcanUsb.h).
    DriverStatus Open(const std::string& interface, uint16_t bitTiming, uint32_t bitRate,
                      bool standardOnly) override;
    void Close() override;
    // A gateway is only listened to: XMTFULL.
    DriverStatus Write(const CanMsg& message) override;

private:
    enum class Answer { Accepted, Refused, None, Gone };

    DriverStatus OpenSerial(const std::string& device);
    DriverStatus OpenTcp(const std::string& where);
    // The commands of CAN_Init, each awaited; `stop` ends the wait early (-1: none).
    Answer SetUp(int stop);
    // Sends "$PDGY,<command>" CR LF and reads until the gateway answers it, `stop` is readable or
    // AnswerTimeout passes, however many other lines keep coming. Other lines before the answer
    // are let go; those after the last command's answer in the same read are taken as while
    // open, those after an earlier one's let go.
    Answer Ask(std::string_view command, int stop);
    // The line, with the command, that says why CAN_Init failed at `answer`, and its status.
    DriverStatus Failed(Answer answer) const;
    Reaching ReachGateway(int stop, UniqueFd& socket);

    int Stream() const { return serial_ ? serial_.Get() : socket_.Get(); }
    // Reads once what the stream holds, calling onLine(line) for each line it ends: how many
    // bytes came, nothing once it has ended or failed.
    template <typename OnLine>
    std::optional<size_t> ReadSome(OnLine&& onLine);
    template <typename OnLine>
    bool Gone(short revents, OnLine&& onLine);

    // On the link's thread.
    void Receive();
    void TakeLine(std::string_view line);
    bool Reconnect();

    ReceiveQueue& queue_;
    std::string name_;  // the interface as given, for its lines
    bool tcp_ = false;
    std::optional<GatewayResolver> resolver_;
    std::vector<GatewayAddress> addresses_;
    std::string host_;
    UniqueFd socket_;
    SerialDevice serial_;
    WakeUp stop_;
    std::thread reader_;
    bool standardOnly_ = false;

    static LineSplitter NewSplitter() { return LineSplitter(MaxIkonvertLineLength + 1, '\n'); }

    // The command awaited and what the gateway said, for Failed.
    std::string_view asked_;
    std::string refusal_;
    // The thread's own, once open.
    LineSplitter splitter_ = NewSplitter();
    IkonvertMessage message_;
    MessageFrames frames_;
};
