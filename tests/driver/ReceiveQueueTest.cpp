#include "ReceiveQueue.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <memory>
#include <numeric>
#include <vector>

namespace {

CanMsg Numbered(uint32_t n)
{
    CanMsg message{};
    message.Id = n;
    message.MsgType = MsgTypeExtended;
    message.Len = 4;
    message.Data[0] = static_cast<uint8_t>(n);
    message.Data[3] = static_cast<uint8_t>(n >> 8);
    return message;
}

class ReceiveQueueTest : public testing::Test {
protected:
    void SetUp() override { queue->Open(); }

    // The queue is large: not on the stack.
    std::unique_ptr<ReceiveQueue> queue = std::make_unique<ReceiveQueue>();
    CanMsg message{};
};

TEST_F(ReceiveQueueTest, ClosedQueueAnswersNoClientAndTakesNoFrame)
{
    ReceiveQueue closed;
    closed.Push(Numbered(1));
    EXPECT_EQ(closed.Read(&message), ILLCLIENT);
    EXPECT_EQ(closed.Status(), ILLCLIENT);
}

TEST_F(ReceiveQueueTest, FramesComeOutOldestFirstAcrossTheEndOfTheRing)
{
    for (uint32_t round = 0; round < 3; ++round) {
        for (uint32_t i = 0; i < ReceiveQueueCapacity; ++i)
            queue->Push(Numbered(round * 100000 + i));
        for (uint32_t i = 0; i < ReceiveQueueCapacity; ++i) {
            ASSERT_EQ(queue->Read(&message), 0u);
            ASSERT_EQ(message.Id, round * 100000 + i);
            ASSERT_EQ(message.Data[0], static_cast<uint8_t>(round * 100000 + i));
        }
        EXPECT_EQ(queue->Read(&message), QRCVEMPTY);
        queue->Push(Numbered(7));  // moves the ring's start for the next round
        ASSERT_EQ(queue->Read(&message), 0u);
    }
}

// What a recording sees: every frame pushed, those that the full queue loses too, in turn.
TEST_F(ReceiveQueueTest, TheRecorderSeesEveryFramePushedTheLostToo)
{
    struct Kept : FrameRecorder {
        void Record(const CanMsg& message) override { ids.push_back(message.Id); }
        std::vector<uint32_t> ids;
    } recorder;
    queue->Open(&recorder);
    const uint32_t pushed = ReceiveQueueCapacity + 100;
    for (uint32_t i = 0; i < pushed; ++i)
        queue->Push(Numbered(i));
    std::vector<uint32_t> all(pushed);
    std::iota(all.begin(), all.end(), 0u);
    EXPECT_EQ(recorder.ids, all);
    EXPECT_EQ(queue->Status(), QOVERRUN);
}

// A link that reads a stream asks for room before each read: while there is none, it waits on
// RoomFd, which the read that makes room wakes, once.
TEST_F(ReceiveQueueTest, AStreamLinkWaitingForRoomIsWokenByTheReadThatMakesIt)
{
    const auto woken = [&] {
        pollfd room{queue->RoomFd(), POLLIN, 0};
        return poll(&room, 1, 0) == 1;
    };
    ASSERT_GE(queue->RoomFd(), 0);
    const uint32_t fill = ReceiveQueueCapacity - StreamReadRoom + 1;
    for (uint32_t i = 0; i < fill; ++i)
        queue->Push(Numbered(i));
    EXPECT_FALSE(queue->HasRoomForRead());
    EXPECT_FALSE(woken());
    ASSERT_EQ(queue->Read(&message), 0u);
    EXPECT_TRUE(woken()) << "room for a read: the link is woken";
    EXPECT_TRUE(queue->HasRoomForRead());
    EXPECT_FALSE(woken()) << "taken: no wake left over";
    ASSERT_EQ(queue->Read(&message), 0u);
    EXPECT_FALSE(woken()) << "no link waits: no wake";
}

TEST_F(ReceiveQueueTest, FullQueueLosesExactlyTheNewestFramesAndSaysSoOnceForABurst)
{
    for (int burst = 0; burst < 2; ++burst) {
        for (uint32_t i = 0; i < ReceiveQueueCapacity + 500; ++i)
            queue->Push(Numbered(i));
        EXPECT_EQ(queue->Status(), QOVERRUN);
        EXPECT_EQ(queue->Status(), QOVERRUN) << "the status does not use the report up";
        EXPECT_EQ(queue->Read(&message), QOVERRUN) << "the loss first, the frames kept after it";
        for (uint32_t i = 0; i < ReceiveQueueCapacity; ++i) {
            ASSERT_EQ(queue->Read(&message), 0u) << "a frame read is 0 even after losses";
            ASSERT_EQ(message.Id, i);
        }
        EXPECT_EQ(queue->Read(&message), QRCVEMPTY);
        EXPECT_EQ(queue->Status(), QRCVEMPTY);
    }
}

// A reader slower than the bus: the queue stays full while the link keeps receiving, and each
// loss, of whatever kind, is told by the next read without costing a frame kept. A read that
// tells a loss frees no room, so the queue loses again before the next read: that read still
// gives a frame, and the read after it the new loss.
// A loss that goes on while the queue stays full, from any of its three places, is told again and
// again, never oftener than once in FramesBetweenLossReads frames read, and its reads take no
// frame: every frame kept is read once, in order.
TEST_F(ReceiveQueueTest, SustainedLossIsToldAgainAndAgainAndItsReadsTakeNoFrame)
{
    struct Loss {
        const char* where;
        void (*lose)(ReceiveQueue& queue, uint32_t n);
        DriverStatus told;
    };
    const Loss losses[] = {
        {"the full queue", [](ReceiveQueue& q, uint32_t n) { q.Push(Numbered(n)); }, QOVERRUN},
        {"the socket's buffer", [](ReceiveQueue& q, uint32_t) { q.MarkSocketOverrun(); }, QOVERRUN},
        {"the controller", [](ReceiveQueue& q, uint32_t) { q.MarkControllerOverrun(); }, OVERRUN},
    };
    for (const Loss& loss : losses) {
        SCOPED_TRACE(loss.where);
        queue->Open();
        uint32_t sent = 0;
        std::vector<uint32_t> kept;
        while (sent < ReceiveQueueCapacity)
            kept.push_back(sent), queue->Push(Numbered(sent++));
        std::vector<uint32_t> read;
        std::vector<size_t> framesBeforeEachLossRead;
        size_t framesSinceLossRead = 0;
        for (int pass = 0; pass < 1000; ++pass) {
            loss.lose(*queue, sent++);  // the queue is full: lost, or lost before it
            const DriverStatus status = queue->Read(&message);
            if (status == 0) {
                read.push_back(message.Id);
                ++framesSinceLossRead;
                kept.push_back(sent);
                queue->Push(Numbered(sent++));  // into the room the frame made
            } else {
                EXPECT_EQ(status, loss.told);
                framesBeforeEachLossRead.push_back(framesSinceLossRead);
                framesSinceLossRead = 0;
            }
        }
        ASSERT_GE(framesBeforeEachLossRead.size(), 1000 / (FramesBetweenLossReads + 1));
        EXPECT_EQ(framesBeforeEachLossRead.front(), 0u) << "the first loss told at once";
        for (size_t i = 1; i < framesBeforeEachLossRead.size(); ++i)
            EXPECT_EQ(framesBeforeEachLossRead[i], FramesBetweenLossReads) << "loss read " << i;
        for (DriverStatus status; !((status = queue->Read(&message)) & QRCVEMPTY);) {
            if (status == 0)
                read.push_back(message.Id);
        }
        EXPECT_EQ(read, kept) << "every frame kept is read once, in order";
    }
}

TEST_F(ReceiveQueueTest, BusStateAndControllerOverrunShowOnlyOnReadsWithoutFrame)
{
    queue->SetBusState(BUSOFF);
    queue->MarkControllerOverrun();
    queue->Push(Numbered(1));
    EXPECT_EQ(queue->Status(), BUSOFF | OVERRUN);
    EXPECT_EQ(queue->Read(&message), BUSOFF | OVERRUN);
    ASSERT_EQ(queue->Read(&message), 0u) << "the overrun told, the frame";
    EXPECT_EQ(message.Id, 1u);
    EXPECT_EQ(queue->Read(&message), QRCVEMPTY | BUSOFF) << "the state lasts, the overrun is told once";
    queue->SetBusState(0);
    EXPECT_EQ(queue->Read(&message), QRCVEMPTY);
}

TEST_F(ReceiveQueueTest, SocketDropsAreTheQueuesOwnLossesAndTheInterfaceStateLastsTillCleared)
{
    queue->Push(Numbered(1));
    queue->MarkSocketOverrun();
    queue->SetInterfaceState(ILLHW);
    EXPECT_EQ(queue->Status(), QOVERRUN | ILLHW);
    EXPECT_EQ(queue->Read(&message), QOVERRUN | ILLHW);
    ASSERT_EQ(queue->Read(&message), 0u) << "a frame that came before the interface went is still read";
    EXPECT_EQ(queue->Read(&message), QRCVEMPTY | ILLHW);
    EXPECT_EQ(queue->Status(), QRCVEMPTY | ILLHW);
    queue->SetInterfaceState(0);
    EXPECT_EQ(queue->Read(&message), QRCVEMPTY);
}

TEST_F(ReceiveQueueTest, CloseEmptiesTheQueueAndOpenStartsClean)
{
    for (uint32_t i = 0; i < ReceiveQueueCapacity + 1; ++i)
        queue->Push(Numbered(i));
    queue->SetBusState(BUSHEAVY);
    queue->SetInterfaceState(ILLNET);
    queue->Close();
    EXPECT_EQ(queue->Read(&message), ILLCLIENT);
    queue->Open();
    EXPECT_EQ(queue->Read(&message), QRCVEMPTY);
}

}  // namespace
