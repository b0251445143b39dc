// Questions and changes about one network interface, each over a route netlink socket of its
// own. Each returns 0 or the error: the kernel's answer (ENODEV: no such interface, EPERM: the
// process lacks CAP_NET_ADMIN, EBUSY: a bit timing given to a controller that is up, ERANGE or
// EDOM: one it cannot take, ...) or that of the socket.
#pragma once

#include "InterfaceAnswer.h"

#include <string>

int QueryInterface(const std::string& name, InterfaceFacts& facts);
int QueryInterface(int index, InterfaceFacts& facts);

int TakeInterfaceDown(int index);

// Brings the interface up, a CAN controller with `timing` given first; none: as it is.
int BringInterfaceUp(int index, const can_bittiming* timing);
