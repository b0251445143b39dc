#include "InterfaceAnswer.h"

#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace {

using Bytes = std::span<const uint8_t>;

// Errors the kernel answers with lie between 1 and 4095.
constexpr int LargestError = 4095;

template <typename T>
bool ReadInto(Bytes bytes, T& value)
{
    if (bytes.size() < sizeof value)
        return false;
    std::memcpy(&value, bytes.data(), sizeof value);
    return true;
}

// The rest of `bytes` after an item of `length` and its alignment padding.
Bytes After(Bytes bytes, size_t alignedLength)
{
    return bytes.subspan(std::min(alignedLength, bytes.size()));
}

// Calls visit(type, payload) for each attribute; false when one claims more bytes than there are.
template <typename Visit>
bool ForEachAttribute(Bytes bytes, Visit visit)
{
    rtattr header;
    while (ReadInto(bytes, header)) {
        if (header.rta_len < sizeof header || header.rta_len > bytes.size())
            return false;
        if (!visit(header.rta_type & NLA_TYPE_MASK, bytes.subspan(sizeof header, header.rta_len - sizeof header)))
            return false;
        bytes = After(bytes, RTA_ALIGN(header.rta_len));
    }
    return true;
}

std::string_view Text(Bytes payload)
{
    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    return text.substr(0, text.find('\0'));
}

bool ReadControllerData(Bytes data, InterfaceFacts& facts)
{
    return ForEachAttribute(data, [&](uint16_t type, Bytes payload) {
        switch (type) {
        case IFLA_CAN_BITTIMING:
            return ReadInto(payload, facts.bitTiming.emplace());
        case IFLA_CAN_BITTIMING_CONST:
            return ReadInto(payload, facts.limits.emplace());
        case IFLA_CAN_CLOCK: {
            can_clock clock;
            facts.clockHz = ReadInto(payload, clock) ? clock.freq : 0;
            return true;
        }
        case IFLA_CAN_STATE:
            return ReadInto(payload, facts.state.emplace());
        default:
            return true;
        }
    });
}

bool ReadLinkInfo(Bytes info, InterfaceFacts& facts)
{
    Bytes data;
    const bool formed = ForEachAttribute(info, [&](uint16_t type, Bytes payload) {
        if (type == IFLA_INFO_KIND)
            facts.takesBitTiming = Text(payload) == "can";
        else if (type == IFLA_INFO_DATA)
            data = payload;
        return true;
    });
    // The data's meaning depends on the kind, which may come after it.
    return formed && (!facts.takesBitTiming || ReadControllerData(data, facts));
}

bool ReadLink(Bytes link, InterfaceFacts& facts)
{
    ifinfomsg header;
    if (!ReadInto(link, header))
        return false;
    facts = {};
    facts.index = header.ifi_index;
    facts.isCan = header.ifi_type == ARPHRD_CAN;
    facts.up = (header.ifi_flags & IFF_UP) != 0;
    return ForEachAttribute(After(link, NLMSG_ALIGN(sizeof header)), [&](uint16_t type, Bytes payload) {
        return type != IFLA_LINKINFO || ReadLinkInfo(payload, facts);
    });
}

// An interface's 64-bit counters: older kernels send fewer of them, newer ones more, always
// beginning with those read here.
bool ReadCounters(Bytes payload, LinkStatistics& statistics)
{
    constexpr size_t Needed = offsetof(rtnl_link_stats64, rx_fifo_errors) + sizeof(uint64_t);
    if (payload.size() < Needed)
        return false;
    rtnl_link_stats64 counters{};
    std::memcpy(&counters, payload.data(), std::min(payload.size(), sizeof counters));
    statistics.dropped = counters.rx_dropped;
    statistics.overruns = counters.rx_over_errors + counters.rx_fifo_errors;
    return true;
}

// An RTM_NEWSTATS message about interface `index` with its 64-bit counters.
bool ReadStatistics(Bytes message, int index, LinkStatistics& statistics)
{
    if_stats_msg header;
    if (!ReadInto(message, header) || int(header.ifindex) != index)
        return false;
    bool counted = false;
    const bool formed = ForEachAttribute(After(message, NLMSG_ALIGN(sizeof header)), [&](uint16_t type, Bytes payload) {
        if (type == IFLA_STATS_LINK_64)
            counted = ReadCounters(payload, statistics);
        return true;
    });
    return formed && counted;
}

// The kernel's error code of an NLMSG_ERROR message: 0 for an acknowledgement, else an errno.
int ErrorOf(Bytes payload)
{
    int error;
    if (!ReadInto(payload, error) || error > 0 || error < -LargestError)
        return EBADMSG;
    return -error;
}

// Calls visit(type, payload) for the first message of the answer and returns its result.
template <typename Visit>
int FirstMessage(Bytes answer, Visit visit)
{
    nlmsghdr header;
    if (!ReadInto(answer, header) || header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > answer.size())
        return EBADMSG;
    return visit(header.nlmsg_type, answer.subspan(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN));
}

// Calls visit(type, payload) for each message of a datagram, as far as they are well formed.
template <typename Visit>
void ForEachMessage(Bytes datagram, Visit visit)
{
    nlmsghdr header;
    while (ReadInto(datagram, header) && header.nlmsg_len >= NLMSG_HDRLEN && header.nlmsg_len <= datagram.size()) {
        visit(header.nlmsg_type, datagram.subspan(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN));
        datagram = After(datagram, NLMSG_ALIGN(header.nlmsg_len));
    }
}

}  // namespace

LinkNews LinkNewsIn(Bytes datagram, int index)
{
    LinkNews news;
    ForEachMessage(datagram, [&](uint16_t type, Bytes payload) {
        InterfaceFacts facts;
        if (type == RTM_NEWLINK && ReadLink(payload, facts) && facts.index == index)
            news = {facts.up ? LinkNews::Kind::Up : LinkNews::Kind::Down, facts.state};
        else if (type == RTM_DELLINK && ReadLink(payload, facts) && facts.index == index)
            news = {LinkNews::Kind::Gone, {}};
        else if (type == NLMSG_ERROR && ErrorOf(payload) == ENODEV)
            news = {LinkNews::Kind::Gone, {}};  // the answer to a question about it: no such interface
    });
    return news;
}

std::optional<LinkStatistics> LinkStatisticsIn(Bytes datagram, int index)
{
    std::optional<LinkStatistics> latest;
    ForEachMessage(datagram, [&](uint16_t type, Bytes payload) {
        LinkStatistics statistics;
        if (type == RTM_NEWSTATS && ReadStatistics(payload, index, statistics))
            latest = statistics;
    });
    return latest;
}

int ParseLinkAnswer(Bytes answer, InterfaceFacts& facts)
{
    return FirstMessage(answer, [&](uint16_t type, Bytes payload) {
        if (type == NLMSG_ERROR) {
            const int error = ErrorOf(payload);
            return error == 0 ? EBADMSG : error;  // an acknowledgement holds no link
        }
        return type == RTM_NEWLINK && ReadLink(payload, facts) ? 0 : EBADMSG;
    });
}

int ParseAcknowledgement(Bytes answer)
{
    return FirstMessage(answer, [](uint16_t type, Bytes payload) {
        return type == NLMSG_ERROR ? ErrorOf(payload) : EBADMSG;
    });
}
