// What the bus said, kept: VEILLE_BUS_RECORD names a file to which every frame that a link hands
// to the receive queue, queued or lost there, is appended as a candump -l line (CandumpLine.h),
// from CAN_Init until CAN_Close. The link's thread only copies the line into a fixed buffer; a
// writer thread of the recording's own takes it to the file, so a disk too slow or full loses
// lines, never frames, and the file then says how many in a comment line once it can:
//
//   # 1200 lines not written
#pragma once

#include "CandumpLine.h"
#include "FileDescriptor.h"
#include "ReceiveQueue.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

inline constexpr const char* RecordVariable = "VEILLE_BUS_RECORD";
// About five seconds of a full 250 kbit/s bus, a second of 20 000 frames a second.
inline constexpr size_t RecordingBufferSize = size_t(1) << 20;
// The writer hands what is held to the file at least this often, and to the disk itself (a sync)
// at least once a second, so that pulling the power loses at most a second.
inline constexpr std::chrono::milliseconds RecordingWriteInterval{250};
inline constexpr std::chrono::seconds RecordingSyncInterval{1};
// How long CAN_Close waits for a file that takes nothing (a pipe nobody reads) before letting go
// of what it still holds.
inline constexpr std::chrono::milliseconds RecordingLastWriteBound{1000};

// The interface that a channel's lines name: a socketcan interface's own name, a virtual bus's
// (can0, can1), a socketcand server's remote bus, slcan0 for a serial adapter, as slcand names the
// first one, and for a gateway or a server the channel's kind (ydraw, actisense, ...; socketcand
// found by its beacon).
std::string RecordedInterface(std::string_view plugin, std::string_view interface);

class Recording : public FrameRecorder {
public:
    ~Recording() { Stop(); }

    // Records as received on `interface` into the file that RecordVariable names, when it names
    // one. False when it names none, or when the file cannot be opened or the system gives no
    // thread: then `unrecorded` is the line that says why and what mends it.
    bool StartAsAsked(std::string_view interface, std::string& unrecorded);
    // Writes what is held (within RecordingLastWriteBound for a file that takes nothing) and
    // closes the file; nothing more is recorded.
    void Stop();

    // `message` received now, from a link's thread: its line held for the writer, or lost when
    // there is no room. Allocation-free, and it never waits on the file.
    void Record(const CanMsg& message) override;

private:
    // How far the file took what was held: all of it, what a pipe had room for (the rest when it
    // has more), or less for an error of the disk's (full).
    enum class Written { All, Later, Refused };

    void WriteOut();
    // Writes what is held while the file takes it.
    Written WriteHeld(std::unique_lock<std::mutex>& lock);
    bool Append(std::string_view text);
    // The comment on the lines lost so far, held before `following` bytes when both fit.
    bool AppendLostComment(size_t following);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::unique_ptr<char[]> buffer_;
    size_t first_ = 0;
    size_t count_ = 0;
    uint64_t lostLines_ = 0;
    bool recording_ = false;
    bool stopping_ = false;
    bool wakeAsked_ = false;  // the buffer half full, the writer told so
    WakeUp stopAsked_;        // wakes a writer that waits on the file
    char interface_[MaxCandumpInterfaceLength] = {};
    size_t interfaceLength_ = 0;
    UniqueFd file_;
    std::thread writer_;
};
