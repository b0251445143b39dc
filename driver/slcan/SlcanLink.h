// A link over a serial CAN adapter that speaks slcan (LAWICEL), opened by the driver itself with
// the caller's rights. CAN_Init closes the adapter's channel, sets its bit rate and opens it
// listen-only where the adapter can, each command waiting for its answer on the caller's
// thread; the link's own thread then moves the frames into the receive queue and asks for the
// adapter's status flags a few times a second, in the same stream, until the adapter is closed
// or pulled out.
#pragma once

#include "FileDescriptor.h"
#include "LineSplitter.h"
#include "Link.h"
#include "ReceiveQueue.h"
#include "SerialDevice.h"
#include "SlcanLine.h"

#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

class SlcanLink : public Link {
public:
    // How long a command waits for its answer: an adapter that says nothing within it is no
    // slcan adapter, or not at that line speed.
    static constexpr std::chrono::milliseconds AnswerTimeout{1000};
    // How often the status flags are asked for while open.
    static constexpr std::chrono::milliseconds FlagsPeriod{250};

    explicit SlcanLink(ReceiveQueue& queue) : queue_(queue) {}
    ~SlcanLink() override { Close(); }

    // `interface` is "<serial device>[@<line speed>]". Every status but 0 comes with one line on
    // standard error (see PcanUsb.h).
    DriverStatus Open(const std::string& interface, uint16_t bitTiming, uint32_t bitRate,
                      bool standardOnly) override;
    // Stops the thread, closes the adapter's channel (C) and the device.
    void Close() override;
    // XMTFULL: the adapter is opened for reception only.
    DriverStatus Write(const CanMsg& message) override;

private:
    enum class Answer { Accepted, Refused, None, DeviceGone };

    DriverStatus StartAdapter(const std::string& device, uint16_t bitTiming, uint32_t bitRate);
    DriverStatus OpenChannel(const std::string& device);
    // ILLHW, said for `device`, for an answer that did not come.
    static DriverStatus Unanswered(const std::string& device, Answer answer);
    // Sends `command` and its CR, then reads until the adapter answers it or `timeout` passes.
    // Lines before the answer are let go; those after it in the same read are taken as while open.
    Answer Ask(std::string_view command, std::chrono::milliseconds timeout);
    // Reads once what the device holds, calling onLine(line, end) for each line it ends: how
    // many bytes came, nothing once the device is gone.
    template <typename OnLine>
    std::optional<size_t> ReadSome(OnLine&& onLine);

    // On the link's thread.
    void Receive();
    void TakeLine(std::string_view line, char end);
    void AskForFlags();
    void TakeFlags(uint8_t flags);
    void DeviceLost();

    ReceiveQueue& queue_;
    SerialDevice device_;
    WakeUp stop_;
    std::thread reader_;
    LineSplitter splitter_{MaxSlcanLineLength, SlcanEnd, SlcanRefusal};
    bool standardOnly_ = false;
    bool lost_ = false;  // set by the thread, read once it has stopped

    // The thread's own, once open.
    bool flagsRefused_ = false;
    bool flagsAwaited_ = false;
    std::chrono::steady_clock::time_point flagsAskedAt_{};
};
