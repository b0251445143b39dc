// Questions and changes about one network interface, each over a route netlink socket of its
// own, whose answer is waited for at most AnswerTimeoutMs. Each returns 0 or the error: the kernel's answer (ENODEV: no such interface, EPERM: the
// process lacks CAP_NET_ADMIN, EBUSY: a bit timing given to a controller that is up, ERANGE or
// EDOM: one it cannot take, ...) or that of the socket.
#pragma once

#include "FileDescriptor.h"
#include "InterfaceAnswer.h"

#include <string>

// The kernel takes a request within the call that sends it, so that its answer is there at once:
// the wait bounds only an answer that never comes.
inline constexpr int AnswerTimeoutMs = 50;

int QueryInterface(const std::string& name, InterfaceFacts& facts);
int QueryInterface(int index, InterfaceFacts& facts);

int TakeInterfaceDown(int index);

// Brings the interface up, a CAN controller with `timing` given first; none: as it is.
int BringInterfaceUp(int index, const can_bittiming* timing);

// A non-blocking route netlink socket that hears of every change of a network interface, for
// the link's thread to read with LinkNewsIn; empty, with errno set, when the system gives none.
UniqueFd WatchInterfaceChanges();
// Asks on that socket about interface `index`, without waiting: the answer comes with the news.
void AskAboutInterface(int watchSocket, int index);
// Asks there for its 64-bit counters, without waiting, for LinkStatisticsIn to read.
void AskForStatistics(int watchSocket, int index);
