#include "InterfaceAnswer.h"
#include "NetlinkMessage.h"

#include <gtest/gtest.h>

#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

namespace {

constexpr can_bittiming At250k = {250'000, 875, 250, 6, 7, 2, 1, 2};
constexpr can_bittiming_const Sja1000 = {"sja1000", 1, 16, 1, 8, 4, 1, 64, 1};

ifinfomsg Link(unsigned short type, unsigned flags, int index = 7)
{
    ifinfomsg link{};
    link.ifi_type = type;
    link.ifi_index = index;
    link.ifi_flags = flags;
    return link;
}

// The kernel's answer about an interface of `kind`; a "can" one with its controller's data.
struct ForgedLink {
    uint16_t message = RTM_NEWLINK;
    int index = 7;
    unsigned short type = ARPHRD_CAN;
    unsigned flags = IFF_UP | IFF_RUNNING;
    const char* kind = "can";
    bool dataFirst = false;  // the data before the kind
    std::optional<can_bittiming> timing = At250k;
    std::optional<uint32_t> state = CAN_STATE_ERROR_ACTIVE;

    std::vector<uint8_t> Bytes() const
    {
        NetlinkMessage message(this->message, 0, Link(type, flags, index));
        message.Attribute(IFLA_IFNAME, "can0", 5);
        const uint32_t mtu = 16;
        message.Attribute(IFLA_MTU, &mtu, sizeof mtu);
        const size_t info = message.Begin(IFLA_LINKINFO);
        if (!dataFirst)
            message.Attribute(IFLA_INFO_KIND, kind, std::strlen(kind));
        if (std::string(kind) == "can") {
            const size_t data = message.Begin(IFLA_INFO_DATA);
            if (timing)
                message.Attribute(IFLA_CAN_BITTIMING, &*timing, sizeof *timing);
            message.Attribute(IFLA_CAN_BITTIMING_CONST, &Sja1000, sizeof Sja1000);
            const can_clock clock{8'000'000};
            message.Attribute(IFLA_CAN_CLOCK, &clock, sizeof clock);
            if (state)
                message.Attribute(IFLA_CAN_STATE, &*state, sizeof *state);
            message.End(data);
        }
        if (dataFirst)
            message.Attribute(IFLA_INFO_KIND, kind, std::strlen(kind));
        message.End(info);
        const std::span<const uint8_t> bytes = message.Bytes();
        return {bytes.begin(), bytes.end()};
    }
};

std::vector<uint8_t> ErrorAnswer(int error)
{
    nlmsgerr body{};
    body.error = error;
    NetlinkMessage message(NLMSG_ERROR, 0, body);
    const std::span<const uint8_t> bytes = message.Bytes();
    return {bytes.begin(), bytes.end()};
}

TEST(InterfaceAnswer, AControllerUpAtItsTimingWithItsClockLimitsAndState)
{
    InterfaceFacts facts;
    ASSERT_EQ(ParseLinkAnswer(ForgedLink{}.Bytes(), facts), 0);
    EXPECT_EQ(facts.index, 7);
    EXPECT_TRUE(facts.isCan);
    EXPECT_TRUE(facts.up);
    EXPECT_TRUE(facts.takesBitTiming);
    ASSERT_TRUE(facts.bitTiming);
    EXPECT_EQ(facts.bitTiming->bitrate, 250'000u);
    EXPECT_EQ(facts.bitTiming->sample_point, 875u);
    EXPECT_EQ(facts.bitTiming->tq, 250u);
    EXPECT_EQ(facts.clockHz, 8'000'000u);
    ASSERT_TRUE(facts.limits);
    EXPECT_EQ(facts.limits->tseg1_max, 16u);
    EXPECT_EQ(facts.limits->brp_max, 64u);
    EXPECT_EQ(facts.state, uint32_t(CAN_STATE_ERROR_ACTIVE));
}

TEST(InterfaceAnswer, KindsAndStatesOfOtherInterfaces)
{
    struct Case {
        const char* name;
        ForgedLink link;
        bool isCan, up, takesBitTiming, hasTiming;
        std::optional<uint32_t> state;
    };
    const Case cases[] = {
        {"a controller just plugged in", {.flags = 0, .timing = std::nullopt, .state = CAN_STATE_STOPPED},
         true, false, true, false, CAN_STATE_STOPPED},
        {"bus off before anyone opened it", {.state = CAN_STATE_BUS_OFF}, true, true, true, true, CAN_STATE_BUS_OFF},
        {"data before the kind", {.dataFirst = true, .state = CAN_STATE_ERROR_PASSIVE}, true, true, true, true,
         CAN_STATE_ERROR_PASSIVE},
        {"vcan", {.kind = "vcan"}, true, true, false, false, std::nullopt},
        {"an Ethernet interface", {.type = ARPHRD_ETHER, .kind = "veth"}, false, true, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        InterfaceFacts facts;
        ASSERT_EQ(ParseLinkAnswer(c.link.Bytes(), facts), 0) << c.name;
        EXPECT_EQ(facts.isCan, c.isCan) << c.name;
        EXPECT_EQ(facts.up, c.up) << c.name;
        EXPECT_EQ(facts.takesBitTiming, c.takesBitTiming) << c.name;
        EXPECT_EQ(facts.bitTiming.has_value(), c.hasTiming) << c.name;
        EXPECT_EQ(facts.state, c.state) << c.name;
    }
}

TEST(InterfaceAnswer, KernelErrorsAndAcknowledgements)
{
    InterfaceFacts facts;
    EXPECT_EQ(ParseLinkAnswer(ErrorAnswer(-ENODEV), facts), ENODEV);
    EXPECT_EQ(ParseLinkAnswer(ErrorAnswer(0), facts), EBADMSG) << "an acknowledgement holds no link";
    EXPECT_EQ(ParseAcknowledgement(ErrorAnswer(0)), 0);
    EXPECT_EQ(ParseAcknowledgement(ErrorAnswer(-EPERM)), EPERM);
    EXPECT_EQ(ParseAcknowledgement(ErrorAnswer(-EBUSY)), EBUSY);
    EXPECT_EQ(ParseAcknowledgement(ErrorAnswer(5)), EBADMSG) << "no error is positive";
    EXPECT_EQ(ParseAcknowledgement(ErrorAnswer(-100000)), EBADMSG);
    EXPECT_EQ(ParseAcknowledgement(ForgedLink{}.Bytes()), EBADMSG) << "a link is no acknowledgement";
}

TEST(InterfaceAnswer, AnAnswerShorterThanItClaimsIsRefused)
{
    const std::vector<uint8_t> whole = ForgedLink{}.Bytes();
    for (size_t size = 0; size < whole.size(); ++size) {
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(size));
        InterfaceFacts facts;
        EXPECT_EQ(ParseLinkAnswer(cut, facts), EBADMSG) << size << " of " << whole.size() << " bytes";
    }
}

// An attribute whose length runs past what holds it: the message, or the attribute it is nested in.
TEST(InterfaceAnswer, AnAttributeLongerThanWhatHoldsItIsRefused)
{
    NetlinkMessage message(RTM_NEWLINK, 0, Link(ARPHRD_CAN, IFF_UP));
    const size_t info = message.Begin(IFLA_LINKINFO);
    message.Attribute(IFLA_INFO_KIND, "can", 3);
    message.End(info);
    const uint32_t mtu = 16;
    const size_t last = message.Bytes().size();
    message.Attribute(IFLA_MTU, &mtu, sizeof mtu);
    const std::span<const uint8_t> bytes = message.Bytes();
    InterfaceFacts facts;
    ASSERT_EQ(ParseLinkAnswer(bytes, facts), 0);

    const auto withLength = [&](size_t at, uint16_t length) {
        std::vector<uint8_t> changed(bytes.begin(), bytes.end());
        std::memcpy(changed.data() + at, &length, sizeof length);
        return changed;
    };
    EXPECT_EQ(ParseLinkAnswer(withLength(last, 12), facts), EBADMSG) << "past the message";
    EXPECT_EQ(ParseLinkAnswer(withLength(last, 3), facts), EBADMSG) << "shorter than its header";
    EXPECT_EQ(ParseLinkAnswer(withLength(info + 4, 12), facts), EBADMSG) << "past its nesting";
}

TEST(InterfaceAnswer, ControllerDataTooShortForItsKindIsRefused)
{
    NetlinkMessage message(RTM_NEWLINK, 0, Link(ARPHRD_CAN, IFF_UP));
    const size_t info = message.Begin(IFLA_LINKINFO);
    message.Attribute(IFLA_INFO_KIND, "can", 3);
    const size_t data = message.Begin(IFLA_INFO_DATA);
    message.Attribute(IFLA_CAN_BITTIMING, &At250k, sizeof At250k - 4);
    message.End(data);
    message.End(info);
    InterfaceFacts facts;
    EXPECT_EQ(ParseLinkAnswer(message.Bytes(), facts), EBADMSG);
}

std::vector<uint8_t> Datagram(std::initializer_list<std::vector<uint8_t>> messages)
{
    std::vector<uint8_t> bytes;
    for (const std::vector<uint8_t>& message : messages)
        bytes.insert(bytes.end(), message.begin(), message.end());
    return bytes;
}

// The kernel's answer to a question about an interface's statistics: its 64-bit counters, the
// first `size` bytes of them, after the padding that aligns them where `padded`.
struct ForgedStatistics {
    int index = 7;
    size_t size = sizeof(rtnl_link_stats64);
    bool padded = false;
    uint16_t attribute = IFLA_STATS_LINK_64;

    std::vector<uint8_t> Bytes() const
    {
        if_stats_msg header{};
        header.ifindex = uint32_t(index);
        header.filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
        NetlinkMessage message(RTM_NEWSTATS, 0, header);
        if (padded)
            message.Attribute(IFLA_STATS_UNSPEC, nullptr, 0);
        rtnl_link_stats64 counters{};
        counters.rx_packets = 19394;
        counters.rx_dropped = 404;
        counters.rx_over_errors = 11;
        counters.rx_fifo_errors = 2;
        counters.rx_missed_errors = 1000;  // not a loss the link tells
        message.Attribute(attribute, &counters, size);
        const std::span<const uint8_t> bytes = message.Bytes();
        return {bytes.begin(), bytes.end()};
    }
};

// Counters of interface 7, whole, from an older or newer kernel; none where they cannot be read.
TEST(InterfaceAnswer, StatisticsAnswersGiveTheInterfacesCountsOfLostFrames)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
        bool read;
    };
    const size_t throughFifo = offsetof(rtnl_link_stats64, rx_fifo_errors) + sizeof(uint64_t);
    std::vector<uint8_t> tooLong = ForgedStatistics{}.Bytes();
    const uint16_t longer = uint16_t(tooLong.size());
    std::memcpy(tooLong.data() + NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(if_stats_msg)), &longer, sizeof longer);
    const Case cases[] = {
        {"as Debian 12's kernel sends them", ForgedStatistics{}.Bytes(), true},
        {"after the padding that aligns them", ForgedStatistics{.padded = true}.Bytes(), true},
        {"after the link's news", Datagram({ForgedLink{}.Bytes(), ForgedStatistics{}.Bytes()}), true},
        {"fewer counters, an older kernel", ForgedStatistics{.size = throughFifo}.Bytes(), true},
        {"cut before rx_fifo_errors", ForgedStatistics{.size = throughFifo - 8}.Bytes(), false},
        {"another interface's", ForgedStatistics{.index = 8}.Bytes(), false},
        {"another kind of statistics", ForgedStatistics{.attribute = IFLA_STATS_LINK_XSTATS}.Bytes(), false},
        {"an attribute past the message", tooLong, false},
        {"the link's news only", ForgedLink{}.Bytes(), false},
        {"refused", ErrorAnswer(-EINVAL), false},
    };
    for (const Case& c : cases) {
        const std::optional<LinkStatistics> statistics = LinkStatisticsIn(c.datagram, 7);
        ASSERT_EQ(statistics.has_value(), c.read) << c.name;
        if (statistics) {
            EXPECT_EQ(statistics->dropped, 404u) << c.name;
            EXPECT_EQ(statistics->overruns, 13u) << c.name;
        }
    }
    EXPECT_EQ(LinkNewsIn(ForgedStatistics{}.Bytes(), 7).kind, LinkNews::Kind::Nothing) << "statistics are no news";
}

struct NewsCase {
    const char* name;
    std::vector<uint8_t> datagram;
    LinkNews::Kind kind;
    std::optional<uint32_t> state;
};

// The last word about interface 7 counts; others' news, and what cannot be read, say nothing.
TEST(InterfaceAnswer, LinkNewsTellTheLastWordAboutTheInterface)
{
    const std::vector<uint8_t> up = ForgedLink{}.Bytes();
    const std::vector<uint8_t> down = ForgedLink{.flags = 0, .state = CAN_STATE_STOPPED}.Bytes();
    const std::vector<uint8_t> other = ForgedLink{.index = 8, .flags = 0}.Bytes();
    const std::vector<uint8_t> removed = ForgedLink{.message = RTM_DELLINK, .flags = 0}.Bytes();
    std::vector<uint8_t> cut = up;
    cut.resize(cut.size() - 8);
    const NewsCase cases[] = {
        {"up", up, LinkNews::Kind::Up, CAN_STATE_ERROR_ACTIVE},
        {"down after up", Datagram({up, down}), LinkNews::Kind::Down, CAN_STATE_STOPPED},
        {"another interface down", Datagram({up, other}), LinkNews::Kind::Up, CAN_STATE_ERROR_ACTIVE},
        {"only another interface", other, LinkNews::Kind::Nothing, std::nullopt},
        {"removed", Datagram({up, removed}), LinkNews::Kind::Gone, std::nullopt},
        {"asked about, no such interface", ErrorAnswer(-ENODEV), LinkNews::Kind::Gone, std::nullopt},
        {"another error", ErrorAnswer(-EINVAL), LinkNews::Kind::Nothing, std::nullopt},
        {"cut short after a whole one", Datagram({down, cut}), LinkNews::Kind::Down, CAN_STATE_STOPPED},
        {"nothing", {}, LinkNews::Kind::Nothing, std::nullopt},
    };
    for (const NewsCase& c : cases) {
        const LinkNews news = LinkNewsIn(c.datagram, 7);
        EXPECT_EQ(news.kind, c.kind) << c.name;
        EXPECT_EQ(news.state, c.state) << c.name;
    }
}

}  // namespace
