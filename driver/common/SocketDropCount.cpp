#include "SocketDropCount.h"

#include <cstring>

std::optional<uint32_t> DropCountIn(msghdr& message)
{
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SO_RXQ_OVFL &&
            header->cmsg_len >= CMSG_LEN(sizeof(uint32_t))) {
            uint32_t count;
            std::memcpy(&count, CMSG_DATA(header), sizeof count);
            return count;
        }
    }
    return std::nullopt;
}
