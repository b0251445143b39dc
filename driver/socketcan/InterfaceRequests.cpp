#include "InterfaceRequests.h"

#include "NetlinkMessage.h"

#include <linux/if.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace {

// A CAN interface's link message, without its statistics, takes about 1 KiB.
constexpr size_t AnswerCapacity = 16384;

ifinfomsg Link(int index, unsigned change = 0, unsigned flags = 0)
{
    ifinfomsg link{};
    link.ifi_family = AF_UNSPEC;
    link.ifi_index = index;
    link.ifi_change = change;
    link.ifi_flags = flags;
    return link;
}

// Sends `request` and waits for the first answer: 0 with `answer` narrowed to it, or the error.
int Exchange(NetlinkMessage& request, std::span<uint8_t>& answer)
{
    const int socketFd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (socketFd < 0)
        return errno;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    int error = 0;
    pollfd answered{socketFd, POLLIN, 0};
    const std::span<const uint8_t> bytes = request.Bytes();
    if (sendto(socketFd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
        error = errno;
    } else if (poll(&answered, 1, AnswerTimeoutMs) != 1) {
        error = ETIMEDOUT;
    } else {
        const ssize_t received = recv(socketFd, answer.data(), answer.size(), MSG_TRUNC);
        if (received < 0)
            error = errno;
        else if (size_t(received) > answer.size())
            error = EMSGSIZE;
        else
            answer = answer.first(size_t(received));
    }
    close(socketFd);
    return error;
}

void LeaveOutStatistics(NetlinkMessage& request)
{
    const uint32_t withoutStatistics = RTEXT_FILTER_SKIP_STATS;
    request.Attribute(IFLA_EXT_MASK, &withoutStatistics, sizeof withoutStatistics);
}

// Sends `request` on a socket that the link's thread reads, without waiting.
void Send(int socketFd, NetlinkMessage& request)
{
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const std::span<const uint8_t> bytes = request.Bytes();
    sendto(socketFd, bytes.data(), bytes.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
}

int Query(NetlinkMessage& request, InterfaceFacts& facts)
{
    LeaveOutStatistics(request);
    std::array<uint8_t, AnswerCapacity> buffer;
    std::span<uint8_t> answer(buffer);
    const int error = Exchange(request, answer);
    return error != 0 ? error : ParseLinkAnswer(answer, facts);
}

int Change(NetlinkMessage& request)
{
    std::array<uint8_t, 1024> buffer;  // an acknowledgement, or an error with the request quoted
    std::span<uint8_t> answer(buffer);
    const int error = Exchange(request, answer);
    return error != 0 ? error : ParseAcknowledgement(answer);
}

}  // namespace

int QueryInterface(const std::string& name, InterfaceFacts& facts)
{
    if (name.size() >= IFNAMSIZ)
        return ENODEV;
    NetlinkMessage request(RTM_GETLINK, NLM_F_REQUEST, Link(0));
    request.Attribute(IFLA_IFNAME, name.c_str(), name.size() + 1);
    return Query(request, facts);
}

int QueryInterface(int index, InterfaceFacts& facts)
{
    NetlinkMessage request(RTM_GETLINK, NLM_F_REQUEST, Link(index));
    return Query(request, facts);
}

int TakeInterfaceDown(int index)
{
    NetlinkMessage request(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK, Link(index, IFF_UP, 0));
    return Change(request);
}

int BringInterfaceUp(int index, const can_bittiming* timing)
{
    NetlinkMessage request(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK, Link(index, IFF_UP, IFF_UP));
    if (timing != nullptr) {
        const size_t info = request.Begin(IFLA_LINKINFO);
        request.Attribute(IFLA_INFO_KIND, "can", 3);
        const size_t data = request.Begin(IFLA_INFO_DATA);
        request.Attribute(IFLA_CAN_BITTIMING, timing, sizeof *timing);
        request.End(data);
        request.End(info);
    }
    return Change(request);
}

UniqueFd WatchInterfaceChanges()
{
    UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
    sockaddr_nl changes{};
    changes.nl_family = AF_NETLINK;
    changes.nl_groups = RTMGRP_LINK;
    if (socket && bind(socket.Get(), reinterpret_cast<sockaddr*>(&changes), sizeof changes) != 0) {
        const int error = errno;
        socket = UniqueFd();
        errno = error;
    }
    return socket;
}

void AskAboutInterface(int watchSocket, int index)
{
    NetlinkMessage request(RTM_GETLINK, NLM_F_REQUEST, Link(index));
    LeaveOutStatistics(request);
    Send(watchSocket, request);
}

void AskForStatistics(int watchSocket, int index)
{
    if_stats_msg statistics{};
    statistics.family = AF_UNSPEC;
    statistics.ifindex = uint32_t(index);
    statistics.filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
    NetlinkMessage request(RTM_GETSTATS, NLM_F_REQUEST, statistics);
    Send(watchSocket, request);
}
