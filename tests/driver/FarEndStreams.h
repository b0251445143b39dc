// The two streams a scripted far end offers a link in the tests: the master side of a raw
// pseudo-terminal, whose slave the link opens as a serial device, and a listener on a loopback
// port, which the link reaches as a gateway's TCP server.
#pragma once

#include "FileDescriptor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>

#include <string>

// The master side, `flags` beside O_RDWR | O_NOCTTY | O_CLOEXEC; `path` becomes the slave's.
inline UniqueFd OpenRawPseudoTerminal(int flags, std::string& path)
{
    UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | flags));
    grantpt(master.Get());
    unlockpt(master.Get());
    termios raw{};
    tcgetattr(master.Get(), &raw);
    cfmakeraw(&raw);
    tcsetattr(master.Get(), TCSANOW, &raw);
    path = ptsname(master.Get());
    return master;
}

// A listener on a free loopback port; `interface` becomes "tcp://127.0.0.1:PORT".
inline UniqueFd ListenOnLoopback(std::string& interface)
{
    UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), size);
    listen(listener.Get(), 4);
    getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &size);
    interface = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    return listener;
}
