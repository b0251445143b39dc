// Logs of an Actisense gateway's serial line (.dle: its frames as it sent them) played through the
// simulator's gateway at their own pace: each received message (0x93) follows the one before it
// after the gap between the gateway's clocks, divided by the speed (none where the clock runs
// backwards, at most MaxGapMs); the gateway's own reports go with the message before them. The
// log is read as it plays, in bounded memory; what is not a frame is let go, and counted.
#pragma once

#include "ActisenseFrame.h"
#include "ActisenseGatewayDevice.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class DleLog {
public:
    static constexpr int64_t MaxGapMs = 60'000;

    // Nothing, said on standard error, when `path` cannot be opened.
    static std::unique_ptr<DleLog> Open(const QString& path);
    ~DleLog();

    struct Entry {
        int64_t dueMs = 0;  // from the log's first frame, at speed 1
        std::vector<uint8_t> bytes;  // the frame as sent
    };
    // The next frame; nothing at the end of the log, or once it cannot be read (ReadFailed()).
    std::optional<Entry> Next();
    bool ReadFailed() const { return failed_; }
    uint64_t Refused() const { return reader_.Refused(); }
    // Back to its start, for --loop; the times go on from where they were.
    bool Rewind();

private:
    explicit DleLog(int fd) : fd_(fd) {}
    void Take(const ActisenseFrame& frame);

    int fd_;
    ActisenseReader reader_;
    std::array<uint8_t, 64 * 1024> buffer_{};
    std::deque<Entry> ready_;
    std::optional<uint32_t> lastClock_;
    int64_t dueMs_ = 0;
    bool failed_ = false;
    bool ended_ = false;
};

// One run of the simulator as a gateway that plays such a log: the channel opened, the log
// played from the moment the reader has told the gateway to pass every PGN, then the channel
// closed once the reader has taken every byte, and the count said.
class DleReplayRun : public QObject {
    Q_OBJECT

public:
    DleReplayRun(std::unique_ptr<DleLog> log, double speed, bool loop, QObject* parent = nullptr);
    void Start();
    void Stop();

signals:
    void Ended(int exitCode);

private:
    void SendDue();
    void Close(int exitCode);
    void End();

    std::unique_ptr<DleLog> log_;
    double speed_;
    bool loop_;
    ActisenseGatewayDevice device_;
    QElapsedTimer clock_;
    QTimer pace_;
    std::optional<DleLog::Entry> next_;
    uint64_t sent_ = 0;
    int exitCode_ = 0;
    bool ended_ = false;
};
