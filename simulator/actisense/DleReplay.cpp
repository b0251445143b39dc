#include "DleReplay.h"

#include "ExitCodes.h"
#include "FrameSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Frames sent in one pass before the event loop runs again.
constexpr int MaxBurst = 1000;
// How soon a gateway whose reader has not taken the last bytes is offered more.
constexpr int BackloggedRetryMs = 1;
constexpr int CloseTimeoutMs = 2000;
// Where the gateway's clock is in a received message's data.
constexpr size_t ClockAt = 6;

void Say(const QString& text) { std::fprintf(stderr, "veille-bus-sim: %s\n", qPrintable(text)); }

}  // namespace

std::unique_ptr<DleLog> DleLog::Open(const QString& path)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Say(QString("%1: %2").arg(path, std::strerror(errno)));
        return nullptr;
    }
    return std::unique_ptr<DleLog>(new DleLog(fd));
}

DleLog::~DleLog()
{
    ::close(fd_);
}

std::optional<DleLog::Entry> DleLog::Next()
{
    while (ready_.empty() && !ended_) {
        const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            failed_ = got < 0;
            ended_ = true;
            break;
        }
        reader_.Take(std::span(buffer_.data(), size_t(got)), [this](const ActisenseFrame& frame) { Take(frame); });
    }
    if (ready_.empty())
        return std::nullopt;
    Entry entry = std::move(ready_.front());
    ready_.pop_front();
    return entry;
}

void DleLog::Take(const ActisenseFrame& frame)
{
    if (frame.command == N2kReceivedCommand && frame.data.size() >= ClockAt + 4) {
        uint32_t clock = 0;
        for (size_t i = 4; i-- > 0;)
            clock = clock << 8 | frame.data[ClockAt + i];
        if (lastClock_ && clock >= *lastClock_)
            dueMs_ += std::min<int64_t>(clock - *lastClock_, MaxGapMs);
        lastClock_ = clock;
    }
    const ActisenseFrameBytes bytes = ComposeActisenseFrame(frame.command, frame.data);
    ready_.push_back({dueMs_, std::vector<uint8_t>(bytes.View().begin(), bytes.View().end())});
}

bool DleLog::Rewind()
{
    if (::lseek(fd_, 0, SEEK_SET) != 0)
        return false;
    reader_ = ActisenseReader();
    lastClock_.reset();
    ended_ = false;
    return true;
}

DleReplayRun::DleReplayRun(std::unique_ptr<DleLog> log, double speed, bool loop, QObject* parent)
    : QObject(parent), log_(std::move(log)), speed_(speed), loop_(loop)
{
    pace_.setSingleShot(true);
    pace_.setTimerType(Qt::PreciseTimer);
    connect(&pace_, &QTimer::timeout, this, &DleReplayRun::SendDue);
}

void DleReplayRun::Start()
{
    connect(&device_, &QCanBusDevice::stateChanged, this, [this](QCanBusDevice::CanBusDeviceState state) {
        if (state == QCanBusDevice::ConnectedState) {
            clock_.start();
            SendDue();
        } else if (state == QCanBusDevice::UnconnectedState) {
            End();
        }
    });
    if (!device_.connectDevice()) {
        Say(QString("cannot open channel actisense:pty: %1").arg(device_.errorString()));
        exitCode_ = ExitNoChannel;
        End();
    }
}

void DleReplayRun::Stop()
{
    Close(ExitDone);
}

void DleReplayRun::SendDue()
{
    for (int burst = 0; burst < MaxBurst; ++burst) {
        if (device_.Backlogged()) {
            pace_.start(BackloggedRetryMs);
            return;
        }
        if (!next_) {
            next_ = log_->Next();
            if (!next_ && loop_ && !log_->ReadFailed() && sent_ > 0 && log_->Rewind())
                next_ = log_->Next();
            if (!next_) {
                Close(log_->ReadFailed() ? ExitNoLog : ExitDone);
                return;
            }
        }
        const int64_t dueNs = std::llround(static_cast<double>(next_->dueMs) * 1e6 / speed_);
        const int64_t waitNs = dueNs - clock_.nsecsElapsed();
        if (waitNs > 0) {
            pace_.start(TimerWaitMs(waitNs));
            return;
        }
        device_.SendFrameBytes(next_->bytes);
        next_.reset();
        ++sent_;
    }
    pace_.start(0);
}

void DleReplayRun::Close(int exitCode)
{
    exitCode_ = exitCode;
    pace_.stop();
    if (device_.state() == QCanBusDevice::UnconnectedState) {
        End();
        return;
    }
    QTimer::singleShot(CloseTimeoutMs, this, &DleReplayRun::End);
    device_.disconnectDevice();
}

void DleReplayRun::End()
{
    if (ended_)
        return;
    ended_ = true;
    pace_.stop();
    if (log_->Refused() > 0)
        Say(QString("let go of %1 frames of the log that were malformed").arg(log_->Refused()));
    if (device_.MissedFrames() > 0)
        Say(QString("%1 frames did not reach a reader too slow to take them").arg(device_.MissedFrames()));
    std::printf("veille-bus-sim: sent %llu frames of the log\n", static_cast<unsigned long long>(sent_));
    std::fflush(stdout);
    QTimer::singleShot(0, this, [this] { emit Ended(exitCode_); });
}
