// The virtual bus's server of our own, with peers of the test's own: who hears which frame, what
// it refuses, and that neither garbage nor a peer that stops reading holds up the others.
#include "LinePeer.h"
#include "MalformedLines.h"
#include "VirtualCanRelay.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// How long a peer listens for a probe before the next is sent.
constexpr int ProbeMs = 100;
constexpr int Probes = 200;
constexpr const char* Probe = "1##";

// The process may open no more descriptors for the object's lifetime: at most `limit`, or none
// beyond those it has.
class NoDescriptorLeft {
public:
    explicit NoDescriptorLeft(rlim_t limit = 0)
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowestFree = dup(STDIN_FILENO);  // where the next descriptor would go
        close(lowestFree);
        rlimit lowered = saved_;
        lowered.rlim_cur = limit > 0 ? limit : rlim_t(lowestFree);
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~NoDescriptorLeft() { setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

class VirtualCanRelayTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(relay, nullptr); }

    LinePeer Join(const char* registration)
    {
        LinePeer peer = LinePeer::ConnectTo(relay->Port());
        EXPECT_TRUE(peer.Connected());
        if (registration != nullptr)
            EXPECT_TRUE(peer.SendLine(registration));
        return peer;
    }

    // Waits until the relay has read `peer`'s registration: `prober` sends probes until one
    // reaches it. The relay reads each client's lines in order, but the clients in turn.
    static bool Registered(LinePeer& peer, LinePeer& prober)
    {
        for (int attempt = 0; attempt < Probes; ++attempt) {
            if (!prober.SendLine(std::string("can0:") + Probe))
                return false;
            if (const std::optional<std::string> line = peer.ReadLine(ProbeMs))
                return *line == Probe;
        }
        return false;
    }

    // The next line that is not a probe.
    static std::optional<std::string> NextFrame(LinePeer& peer)
    {
        std::optional<std::string> line;
        while ((line = peer.ReadLine()) == Probe) {
        }
        return line;
    }

    std::unique_ptr<VirtualCanRelay> relay = VirtualCanRelay::Serve(INADDR_LOOPBACK, FreeLoopbackPort());
};

// Each peer's first frame after the others were sent tells what it did not hear.
TEST_F(VirtualCanRelayTest, EachFrameReachesTheOtherClientsOfItsChannelInTheProtocolsOwnWriting)
{
    LinePeer sender = Join("connect:can0");
    LinePeer listener = Join("connect:can0");
    LinePeer otherChannel = Join("connect:can1");
    LinePeer unregistered = Join(nullptr);
    ASSERT_TRUE(Registered(listener, sender));
    ASSERT_TRUE(Registered(sender, listener));

    ASSERT_TRUE(sender.SendLine("can0:0000000291#XR#00"));
    ASSERT_TRUE(sender.SendLine("can0:291#X#ABCD"));
    ASSERT_TRUE(sender.SendLine("can1:7##"));
    EXPECT_EQ(NextFrame(listener), "291#RX#00");
    EXPECT_EQ(NextFrame(listener), "291#X#abcd");
    EXPECT_EQ(NextFrame(otherChannel), "7##") << "no frame of can0 on can1";
    ASSERT_TRUE(listener.SendLine("can0:2##"));
    EXPECT_EQ(NextFrame(sender), "2##") << "no frame back to its sender";
    ASSERT_TRUE(sender.SendLine("can0:3##"));
    EXPECT_EQ(NextFrame(listener), "3##") << "no frame of can1 on can0";

    // Unregistered, a client hears nothing, yet its frames reach those registered.
    ASSERT_TRUE(unregistered.SendLine("can0:8##"));
    EXPECT_EQ(NextFrame(listener), "8##");
    EXPECT_EQ(NextFrame(sender), "8##");
    ASSERT_TRUE(unregistered.SendLine("connect:can0"));
    ASSERT_TRUE(Registered(unregistered, sender)) << "the first line it hears is a probe";
}

TEST_F(VirtualCanRelayTest, RefusesEveryLineThatIsNotExactlyAMessageAndRelaysTheNextFrame)
{
    LinePeer sender = Join("connect:can0");
    LinePeer listener = Join("connect:can0");
    ASSERT_TRUE(Registered(listener, sender));

    const std::vector<MalformedLine> lines = MalformedFrameLines();
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_TRUE(sender.SendLine("can0:" + lines[i].text));
        ASSERT_TRUE(sender.SendLine("can0:" + std::to_string(100 + i) + "#X#" + std::to_string(10 + i)));
        EXPECT_EQ(NextFrame(listener), std::to_string(100 + i) + "#X#" + std::to_string(10 + i)) << lines[i].fault;
    }
    for (const char* garbage : {"connect:can2", "can2:5##", "hello", "disconnect:can7"}) {
        ASSERT_TRUE(sender.SendLine(garbage));
        ASSERT_TRUE(sender.SendLine("can0:9##"));
        EXPECT_EQ(NextFrame(listener), "9##") << garbage;
    }
    EXPECT_EQ(relay->RefusedLines(), lines.size() + 4);
}

// A client that stops reading misses frames once its buffers are full, and holds up no one: the
// others get every frame. What it was not yet sent reaches it, in order, once it reads again. (The
// relay's end hands on what is left only for as long as a client takes some within
// HandOnTimeout, which a reader that the machine keeps waiting may not: not asked here.)
TEST_F(VirtualCanRelayTest, AClientThatStopsReadingHoldsUpNoOneAndGetsTheRestOnceItReads)
{
    LinePeer sender = Join("connect:can0");
    LinePeer listener = Join("connect:can0");
    LinePeer stalled = LinePeer::ConnectTo(relay->Port(), 4096);
    ASSERT_TRUE(stalled.SendLine("connect:can0"));
    ASSERT_TRUE(Registered(listener, sender));
    ASSERT_TRUE(Registered(stalled, sender));

    // More than the system's buffers hold on the way to the stalled client: a few megabytes.
    constexpr int Frames = 200000;
    auto frame = [](int i) { return std::to_string(0x10000000 + i) + "#X#0011223344556677"; };
    std::thread send([&] {
        for (int i = 0; i < Frames; ++i)
            sender.SendLine("can0:" + frame(i));
        sender.SendLine("disconnect:can0");
    });
    int heard = 0;
    while (heard < Frames && NextFrame(listener) == frame(heard))
        ++heard;
    send.join();
    EXPECT_EQ(heard, Frames);
    ASSERT_TRUE(sender.Ended()) << "the relay has read every line the sender sent";
    const uint64_t missed = relay->MissedFrames();
    EXPECT_GT(missed, 0u) << "the stalled client's buffers filled";

    uint64_t kept = 0;
    int last = -1;
    for (std::optional<std::string> line; kept + missed < uint64_t(Frames) && (line = NextFrame(stalled));) {
        const int n = std::stoi(line->substr(0, line->find('#'))) - 0x10000000;
        if (n <= last || *line != frame(n))
            break;
        last = n;
        ++kept;
    }
    EXPECT_EQ(kept + missed, uint64_t(Frames)) << "every frame it was not sent reached it, in order";
    relay.reset();
    EXPECT_TRUE(stalled.Ended());
}

// A client leaves with disconnect; one whose connection ends leaves too. Neither is sent more.
TEST_F(VirtualCanRelayTest, DisconnectEndsTheConnection)
{
    LinePeer leaving = Join("connect:can0");
    LinePeer staying = Join("connect:can0");
    ASSERT_TRUE(Registered(leaving, staying));
    ASSERT_TRUE(leaving.SendLine("disconnect:can0"));
    EXPECT_TRUE(leaving.Ended());
    ASSERT_TRUE(staying.SendLine("can0:5##"));  // relayed to no one, and nothing breaks
    LinePeer late = Join("connect:can0");
    EXPECT_TRUE(Registered(late, staying));
}

// A relay that can take no more clients refuses new ones rather than take them and leave them
// unserved, and takes one again once a client has left: beyond its clients, and when the
// system gives it no descriptor for the next.
TEST_F(VirtualCanRelayTest, BeyondItsClientsANewOneIsRefusedUntilOneLeaves)
{
    std::vector<LinePeer> peers;
    for (size_t i = 0; i < VirtualCanRelay::MaxClients; ++i)
        peers.push_back(Join("connect:can0"));
    ASSERT_TRUE(Registered(peers.back(), peers.front())) << "the relay took them all";
    LinePeer beyond = LinePeer::Unconnected();
    EXPECT_EQ(beyond.Connect(INADDR_LOOPBACK, relay->Port()), ECONNREFUSED);

    ASSERT_TRUE(peers.back().SendLine("disconnect:can0"));
    ASSERT_TRUE(peers.back().Ended());
    LinePeer late = Join("connect:can0");
    EXPECT_TRUE(Registered(late, peers.front()));
}

TEST_F(VirtualCanRelayTest, WithoutADescriptorForANewClientNewOnesAreRefusedUntilOneLeaves)
{
    LinePeer leaving = Join("connect:can0");
    LinePeer staying = Join("connect:can0");
    ASSERT_TRUE(Registered(leaving, staying));
    LinePeer first = LinePeer::Unconnected();
    LinePeer second = LinePeer::Unconnected();
    {
        const NoDescriptorLeft exhausted;
        ASSERT_EQ(first.Connect(INADDR_LOOPBACK, relay->Port()), 0) << "the kernel completes it";
        EXPECT_TRUE(first.Ended()) << "the relay could not take it: ended, not left waiting";
        EXPECT_EQ(second.Connect(INADDR_LOOPBACK, relay->Port()), ECONNREFUSED);
    }
    ASSERT_TRUE(leaving.SendLine("disconnect:can0"));
    ASSERT_TRUE(leaving.Ended());
    LinePeer late = Join("connect:can0");
    EXPECT_TRUE(Registered(late, staying));
}

// A relay whose thread has ended (here its poll fails: it would wait on more descriptors than the
// process may have) closes its port: no client connects to a bus that no one serves.
TEST_F(VirtualCanRelayTest, ARelayWhoseThreadEndedClosesItsPort)
{
    LinePeer waking = Join("connect:can0");
    LinePeer other = Join("connect:can0");
    ASSERT_TRUE(Registered(waking, other));
    LinePeer late = LinePeer::Unconnected();
    {
        const NoDescriptorLeft exhausted(1);
        ASSERT_TRUE(other.SendLine("can0:1##"));
        EXPECT_TRUE(waking.Ended()) << "the relay's thread ended";
    }
    EXPECT_EQ(late.Connect(INADDR_LOOPBACK, relay->Port()), ECONNREFUSED);
}

TEST(VirtualCanRelay, AnyAddressOfThisMachineIsServed)
{
    constexpr uint32_t Other = 0x7F000002;  // 127.0.0.2
    const uint16_t port = FreeLoopbackPort();
    const std::unique_ptr<VirtualCanRelay> relay = VirtualCanRelay::Serve(Other, port);
    ASSERT_NE(relay, nullptr);
    LinePeer sender = LinePeer::Unconnected();
    LinePeer listener = LinePeer::Unconnected();
    ASSERT_EQ(sender.Connect(Other, port), 0);
    ASSERT_EQ(listener.Connect(Other, port), 0);
    ASSERT_TRUE(listener.SendLine("connect:can0"));
    for (int attempt = 0; attempt < Probes; ++attempt) {
        ASSERT_TRUE(sender.SendLine(std::string("can0:") + Probe));
        if (const std::optional<std::string> line = listener.ReadLine(ProbeMs)) {
            EXPECT_EQ(*line, Probe);
            return;
        }
    }
    ADD_FAILURE() << "nothing relayed on 127.0.0.2";
}

TEST(VirtualCanRelay, APortServedAlreadyIsNotServedTwice)
{
    const std::unique_ptr<VirtualCanRelay> first = VirtualCanRelay::Serve(INADDR_LOOPBACK, FreeLoopbackPort());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(VirtualCanRelay::Serve(INADDR_LOOPBACK, first->Port()), nullptr);
}

}  // namespace
