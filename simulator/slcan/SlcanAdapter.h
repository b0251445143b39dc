// The simulator as a serial slcan adapter: what it answers to the host's commands and how it
// writes the bus's frames, as one of the adapters that the driver meets does. Free of Qt and of
// any device: the simulator's pseudo-terminal carries what it writes.
//
// Dialects:
//   lawicel  the LAWICEL CANUSB: L opens listen-only, M is refused, F answers its status flags,
//            C on a closed channel is refused, frames in upper case
//   canable  CANable's slcan firmware: L and F are refused, M1 chooses listen-only for the next
//            O, C always answered, frames in lower case
//   basic    an adapter with neither listen-only command nor F: only O opens, in normal mode
// All take S0 to S8, and s with the registers except canable; Z1 and Z0 switch the adapter's
// timestamps on and off except on canable; V and N answer a version and a serial number.
#pragma once

#include "CanDriver.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class SlcanDialect { Lawicel, Canable, Basic };

std::optional<SlcanDialect> ParseSlcanDialect(std::string_view name);

struct SlcanAdapterOptions {
    SlcanDialect dialect = SlcanDialect::Lawicel;
    uint8_t flags = 0;        // status flags that F always reports (SlcanLine.h)
    bool timestamps = false;  // frames carry the adapter's timestamp from the start, as after Z1
    bool noise = false;       // a malformed line before each frame
};

// Lines that are no frame and no answer, each as line noise or a faulty adapter may send it.
std::vector<std::string> SlcanNoiseLines();

class SlcanAdapter {
public:
    explicit SlcanAdapter(const SlcanAdapterOptions& options);

    // One command from the host, without its CR: its answer is added to `out`.
    void Command(std::string_view command, std::string& out);

    bool IsOpen() const { return open_; }
    bool IsListenOnly() const { return listenOnly_; }

    // A frame from the bus while open, at `milliseconds` since the simulator started: its line
    // and CR are added to `out`, after a noise line when asked for.
    void Frame(const CanMsg& message, int64_t milliseconds, std::string& out);
    // Frames were lost before reaching the host: the next answer to F reports a data overrun.
    void MarkOverrun() { overrun_ = true; }

private:
    void Answer(bool accepted, std::string& out) const;

    SlcanAdapterOptions options_;
    bool open_ = false;
    bool listenOnly_ = false;
    bool silentModeChosen_ = false;  // canable's M1
    bool timestamps_;
    bool overrun_ = false;
    size_t nextNoise_ = 0;
    std::vector<std::string> noise_;
};
