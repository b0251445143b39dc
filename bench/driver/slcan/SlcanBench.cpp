// The driver over the simulator's slcan adapter at a full 250 kbit/s bus: short frames at 3 731 a
// second, then eight-byte frames at 1 908 a second, SECONDS each (default 20). For each: the
// frames the simulator sent, those CAN_Read gave and those lost, the losses the driver reported,
// the share of a core that the link's thread took, and what a CAN_Read call cost meanwhile.
//     slcan_bench SIMULATOR [SECONDS]
#include "DriverHarness.h"
#include "DriverInProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr uint32_t FloodFirstId = 0x10000000;
// As many identifiers as frames, so that a short frame's identifier says which it is.
constexpr uint32_t FloodIds = 0x1000000;
// The program's acquisition reads on every pass of its loop; an empty queue waits for the next.
constexpr auto EmptyQueuePause = std::chrono::milliseconds(1);

struct Flood {
    int rate;
    int length;
};

// Frame n of the flood: its number, from the identifier or from the data.
uint32_t NumberOf(const CanMsg& message, int length)
{
    if (length == 0)
        return message.Id - FloodFirstId;
    return uint32_t(message.Data[0]) | uint32_t(message.Data[1]) << 8 | uint32_t(message.Data[2]) << 16 |
           uint32_t(message.Data[3]) << 24;
}

bool Run(const char* simulator, const Flood& flood, int seconds)
{
    QProcess adapter;
    adapter.setProcessChannelMode(QProcess::SeparateChannels);
    adapter.start(simulator, {"--channel", "slcan:pty", "--flood", QString::number(flood.rate), "--length",
                              QString::number(flood.length), "--ids", QString::number(FloodIds), "--seconds",
                              QString::number(seconds)});
    QByteArray out;
    QString path;
    WaitFor([&] {
        out += adapter.readAllStandardOutput();
        const QRegularExpressionMatch match = QRegularExpression("slcan adapter on (\\S+)\n").match(out);
        path = match.captured(1);
        return !path.isEmpty() || adapter.state() == QProcess::NotRunning;
    });
    SetDriverChannel("slcan:" + path);
    if (path.isEmpty() || DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames) != 0) {
        std::fprintf(stderr, "slcan_bench: the simulator's adapter could not be opened\n");
        return false;
    }

    const long ticksBefore = DriverThreadTicks();
    QElapsedTimer wall;
    wall.start();
    uint64_t received = 0;
    uint64_t lost = 0;
    uint32_t next = 0;
    DriverStatus losses = 0;
    // Every CAN_Read timed, the clock's own cost included.
    std::chrono::nanoseconds readTime{0};
    uint64_t reads = 0;
    long ticksAfter = ticksBefore;
    qint64 activeNs = 0;
    for (;;) {
        CanMsg message;
        const auto before = std::chrono::steady_clock::now();
        const DriverStatus status = DriverBinding.CAN_Read(&message);
        readTime += std::chrono::steady_clock::now() - before;
        ++reads;
        if (status == 0) {
            const uint32_t number = NumberOf(message, flood.length);
            lost += number - next;
            next = number + 1;
            ++received;
            continue;
        }
        losses |= status & (OVERRUN | QOVERRUN);
        if ((status & ERRCODEMASK) == ILLHW)
            break;  // the flood has ended and the simulator's adapter with it
        ticksAfter = DriverThreadTicks();
        activeNs = wall.nsecsElapsed();
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(EmptyQueuePause);
    }
    DriverBinding.CAN_Close();
    adapter.waitForFinished(BusTimeoutMs);
    out += adapter.readAllStandardOutput();
    const QRegularExpressionMatch sent = QRegularExpression("sent (\\d+) frames").match(out);

    const double share = 100.0 * double(ticksAfter - ticksBefore) / double(sysconf(_SC_CLK_TCK)) /
                         (double(activeNs) / 1e9);
    std::printf("slcan, %d frames/s of %d bytes for %d s: sent %s, received %llu, lost %llu; losses reported: %s; "
                "link thread %.2f %% of a core; CAN_Read %.1f ns a call meanwhile\n",
                flood.rate, flood.length, seconds, qPrintable(sent.captured(1)), (unsigned long long)received,
                (unsigned long long)(lost + (sent.hasMatch() ? sent.captured(1).toULongLong() - next : 0)),
                losses == 0 ? "none" : (losses & OVERRUN) ? "OVERRUN" : "QOVERRUN", share,
                reads > 0 ? double(readTime.count()) / double(reads) : 0.0);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: slcan_bench SIMULATOR [SECONDS]\n");
        return 64;
    }
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
    LoadedDriver driver;
    if (!driver.bound)
        return 1;
    for (const Flood flood : {Flood{3731, 0}, Flood{1908, 8}}) {
        if (!Run(argv[1], flood, seconds))
            return 1;
    }
    return 0;
}
