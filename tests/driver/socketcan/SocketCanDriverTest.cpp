// The driver over SocketCAN for real, against vcan0 with can-utils as the peer: what a virtual
// interface can show and a real controller cannot be made to (error frames of every kind). It
// needs a kernel with vcan, so it runs in a VM: make test-socketcan.
#include "CanUtils.h"
#include "Channel.h"
#include "DriverInProcess.h"
#include "KernelFaults.h"
#include "ReceiveQueue.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <optional>

namespace {

const QString Vcan = QStringLiteral("vcan0");

class SocketCanDriver : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(driver.bound);
        SetDriverChannel(QStringLiteral("socketcan:vcan0"));
        ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    }

    // Waits until the status shows `conditions`, then reads once without a frame.
    DriverStatus ReadOnceShown(DriverStatus conditions)
    {
        WaitFor([&] { return (DriverBinding.CAN_Status() & conditions) == conditions; });
        return DriverBinding.CAN_Read(&message);
    }

    LoadedDriver driver;
    CanMsg message{};
};

TEST_F(SocketCanDriver, FramesOfBothKindsArriveExactly)
{
    ExpectFramesOfBothKindsArrive(Vcan);
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY);
}

TEST_F(SocketCanDriver, StandardFramesOnlyWhenInitAsksForThem)
{
    ASSERT_EQ(DriverBinding.CAN_Close(), 0u);
    ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitStandardFrames), 0u);
    ASSERT_TRUE(CanSend(Vcan, "09F11200#01"));
    ASSERT_TRUE(CanSend(Vcan, "123#02"));
    const std::vector<CanMsg> read = ReadFrames(1);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].Id, 0x123u);
    EXPECT_EQ(read[0].MsgType, MsgTypeStandard);
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY);
}

TEST_F(SocketCanDriver, InjectedErrorFramesGiveTheBusStateOnReadsWithoutFrame)
{
    ASSERT_TRUE(CanSend(Vcan, "20000004#0004000000000000"));  // controller: receive warning level
    EXPECT_EQ(ReadOnceShown(BUSLIGHT), QRCVEMPTY | BUSLIGHT);
    ASSERT_TRUE(CanSend(Vcan, "20000004#0010000000000000"));  // controller: receive error passive
    EXPECT_EQ(ReadOnceShown(BUSHEAVY), QRCVEMPTY | BUSHEAVY);
    ASSERT_TRUE(CanSend(Vcan, "20000040#0000000000000000"));  // bus off
    EXPECT_EQ(ReadOnceShown(BUSOFF), QRCVEMPTY | BUSOFF);

    ASSERT_TRUE(CanSend(Vcan, "09F11200#01"));
    ASSERT_TRUE(WaitFor([] { return DriverBinding.CAN_Status() == BUSOFF; })) << "a frame is queued";
    EXPECT_EQ(DriverBinding.CAN_Read(&message), 0u) << "a frame is read whatever the bus state";
    EXPECT_EQ(message.Id, 0x09F11200u);
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY | BUSOFF);

    ASSERT_TRUE(CanSend(Vcan, "20000100#0000000000000000"));  // controller restarted
    EXPECT_TRUE(WaitFor([] { return DriverBinding.CAN_Status() == QRCVEMPTY; }));
    ASSERT_TRUE(CanSend(Vcan, "20000004#0001000000000000"));  // controller: receive overflow
    EXPECT_EQ(ReadOnceShown(OVERRUN), QRCVEMPTY | OVERRUN);
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY) << "told once";
}

// cangen floods the bus with no gap, overflowing the driver's queue and perhaps the socket's
// buffer in the kernel: either loss is told once, by the first read after it, ahead of the frames
// kept.
TEST_F(SocketCanDriver, FloodKeepsTheFirstFramesThatCameAndSaysSoOnce)
{
    QProcess flood;
    flood.start(QStringLiteral("cangen"), {QStringLiteral("vcan0"), QStringLiteral("-g"), QStringLiteral("0"),
                                           QStringLiteral("-i"), QStringLiteral("-e"), QStringLiteral("-I"),
                                           QStringLiteral("i"), QStringLiteral("-L"), QStringLiteral("8"),
                                           QStringLiteral("-D"), QStringLiteral("i")});
    ASSERT_TRUE(flood.waitForStarted(BusTimeoutMs));
    ASSERT_TRUE(WaitFor([] { return (DriverBinding.CAN_Status() & QOVERRUN) != 0; }));
    flood.kill();
    ASSERT_TRUE(flood.waitForFinished(BusTimeoutMs));
    // The bus-off frame comes after every flood frame: once it shows, all were handled. The
    // kernel may drop it too while its queue is still full.
    ASSERT_TRUE(WaitFor([] {
        return CanSend(Vcan, "20000040#0000000000000000") &&
               WaitFor([] { return (DriverBinding.CAN_Status() & BUSOFF) != 0; }, 500);
    }));

    EXPECT_EQ(DriverBinding.CAN_Read(&message), QOVERRUN | BUSOFF);
    uint32_t previous = 0;
    uint32_t gaps = 0;
    for (uint32_t i = 0; i < ReceiveQueueCapacity; ++i) {
        ASSERT_EQ(DriverBinding.CAN_Read(&message), 0u) << i;
        ASSERT_EQ(message.MsgType, MsgTypeExtended);
        if (i > 0) {
            ASSERT_GT(message.Id, previous) << "in order, each frame once";
            gaps += message.Id - previous - 1;
        }
        previous = message.Id;
    }
    EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY | BUSOFF);
    std::printf("flood: %u frames queued, identifiers up to 0x%x, %u dropped by the kernel among them\n",
                static_cast<unsigned>(ReceiveQueueCapacity), previous, gaps);
}

// Frames that never stop coming, faster than any reader: CAN_Close and unloading return all the same.
TEST(SocketCanFlood, CloseAndUnloadingReturnWhileFramesKeepComing)
{
    for (const bool unload : {false, true}) {
        LoadedDriver driver;
        ASSERT_TRUE(driver.bound);
        SetDriverChannel(QStringLiteral("socketcan:vcan0"));
        ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
        std::optional<WithKernelFault> flood(KernelFault::EndlessDatagrams);
        ASSERT_TRUE(CanSend(Vcan, "09F11200#0011223344556677"));
        ASSERT_TRUE(WaitFor([] { return WithKernelFault::Met(); }));

        std::future<void> ended = std::async(std::launch::async, [unload] {
            if (unload)
                ReleaseDriver();
            else
                DriverBinding.CAN_Close();
        });
        const bool returned = ended.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        flood.reset();
        ended.get();
        EXPECT_TRUE(returned) << (unload ? "unloading" : "CAN_Close") << " returned only once the flood had ended";
    }
}

TEST_F(SocketCanDriver, WriteReachesAnotherSocketAndInitSaysWhatIsWrong)
{
    QProcess dump;
    dump.start(QStringLiteral("candump"), {QStringLiteral("-n"), QStringLiteral("1"), QStringLiteral("vcan0")});
    // The driver's socket holds two receive entries (its filter and its error mask); candump's
    // makes three.
    ASSERT_TRUE(RunToEnd(QStringLiteral("can-wait-rx"), {QStringLiteral("vcan0"), QStringLiteral("3")}));
    CanMsg frame{};
    frame.Id = 0x09F11201;
    frame.MsgType = MsgTypeExtended;
    frame.Len = 2;
    frame.Data[0] = 0xAA;
    frame.Data[1] = 0xBB;
    EXPECT_EQ(DriverBinding.CAN_Write(&frame), 0u);
    ASSERT_TRUE(dump.waitForFinished(BusTimeoutMs));
    EXPECT_EQ(dump.readAll().simplified().toStdString(), "vcan0 09F11201 [2] AA BB");

    EXPECT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), HWINUSE);
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
    SetDriverChannel(QStringLiteral("socketcan:nosuch0"));
    EXPECT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), ILLHW);
}

TEST_F(SocketCanDriver, UnloadingWithTheChannelOpenStopsItsThreadAndALaterLoadWorks)
{
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(CanSend(Vcan, "09F11200#0102"));  // left unread
        ASSERT_TRUE(WaitFor([] { return DriverBinding.CAN_Status() == 0; }));
        ReleaseDriver();
        EXPECT_FALSE(DriverStillLoaded());
        // Joined, the thread may still be listed for the moment the kernel takes to end it.
        EXPECT_TRUE(WaitFor([] { return DriverThreadTicks() == -1; })) << "the driver's thread has ended";

        DriverBinding.Handle = LoadLibraryA(DriverLibraryName);
        ASSERT_TRUE(BindDriver(DriverBinding.Handle));
        EXPECT_EQ(DriverBinding.CAN_Read(&message), ILLCLIENT) << "a fresh driver";
        ASSERT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    }
    ASSERT_TRUE(CanSend(Vcan, "09F11200#03"));
    EXPECT_EQ(ReadFrames(1).size(), 1u);
}

// The program never closes the adapter: a host that ends with the channel open, freeing the
// library or not, ends cleanly.
TEST(SocketCanDriverAtExit, HostEndsCleanlyWithTheChannelOpen)
{
    const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/socketcan_exit_probe");
    for (const char* ending : {"free", "exit"}) {
        QProcess host;
        host.setProcessChannelMode(QProcess::MergedChannels);
        host.start(probe, {QString::fromLatin1(ending), QStringLiteral("socketcan:vcan0")});
        ASSERT_TRUE(host.waitForFinished(BusTimeoutMs)) << ending;
        EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << ending;
        EXPECT_EQ(host.exitCode(), 0) << ending << "\n" << host.readAll().toStdString();
    }
}

}  // namespace
