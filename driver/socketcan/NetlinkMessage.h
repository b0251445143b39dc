// A route netlink message, as the driver sends its requests and its tests forge the kernel's
// answers: a header, a fixed body (an ifinfomsg, an nlmsgerr), then attributes, nested or not.
#pragma once

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

class NetlinkMessage {
public:
    template <typename Body>
    NetlinkMessage(uint16_t type, uint16_t flags, const Body& body)
    {
        nlmsghdr header{};
        header.nlmsg_type = type;
        header.nlmsg_flags = flags;
        Append(&header, sizeof header);
        Append(&body, sizeof body);
    }

    void Attribute(uint16_t type, const void* data, size_t size)
    {
        const rtattr header{static_cast<unsigned short>(RTA_LENGTH(size)), type};
        Append(&header, sizeof header);
        Append(data, size);
    }

    // Starts a nested attribute; End closes it.
    size_t Begin(uint16_t type)
    {
        const size_t start = size_;
        Attribute(static_cast<uint16_t>(type | NLA_F_NESTED), nullptr, 0);
        return start;
    }

    void End(size_t start)
    {
        const unsigned short length = static_cast<unsigned short>(size_ - start);
        std::memcpy(bytes_.data() + start, &length, sizeof length);  // rta_len
    }

    std::span<const uint8_t> Bytes()
    {
        const uint32_t length = static_cast<uint32_t>(size_);
        std::memcpy(bytes_.data(), &length, sizeof length);  // nlmsg_len
        return {bytes_.data(), size_};
    }

private:
    void Append(const void* data, size_t size)
    {
        if (size > 0)
            std::memcpy(bytes_.data() + size_, data, size);
        size_ += NLMSG_ALIGN(size);
    }

    std::array<uint8_t, 1024> bytes_{};
    size_t size_ = 0;
};
