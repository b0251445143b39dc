// The kernel's running count of what a socket dropped for want of room in its buffer
// (SO_RXQ_OVFL), which comes with each message received once the option is on: CAN and UDP
// sockets alike.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>

// The count that came with a received message, if it came.
std::optional<uint32_t> DropCountIn(msghdr& message);
