#include "ScriptedFarEnd.h"

#include "DriverHarness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The master side, `flags` beside O_RDWR | O_NOCTTY | O_CLOEXEC; `path` becomes the slave's.
UniqueFd OpenPseudoTerminal(int flags, std::string& path)
{
    UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | flags));
    if (!master || grantpt(master.Get()) != 0 || unlockpt(master.Get()) != 0)
        return UniqueFd();
    path = ptsname(master.Get());
    return master;
}

void MakeRaw(const UniqueFd& terminal)
{
    termios raw{};
    tcgetattr(terminal.Get(), &raw);
    cfmakeraw(&raw);
    tcsetattr(terminal.Get(), TCSANOW, &raw);
}

sockaddr_in Ipv4(uint32_t host, uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host);
    address.sin_port = htons(port);
    return address;
}

// A listener on `address`, with room for `backlog` connections; `address` becomes the one bound.
UniqueFd Listen(sockaddr_in& address, int backlog)
{
    UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    socklen_t size = sizeof address;
    if (bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener.Get(), backlog) != 0 ||
        getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return UniqueFd();
    return listener;
}

}  // namespace

quint16 FreePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

UniqueFd ListenOnLoopback(quint16& port)
{
    sockaddr_in address = Ipv4(INADDR_LOOPBACK, 0);
    UniqueFd listener = Listen(address, 4);
    port = ntohs(address.sin_port);
    return listener;
}

LoopbackServer::LoopbackServer(QString scheme, const QHostAddress& at) : scheme_(std::move(scheme))
{
    Listen(0, at);
}

bool LoopbackServer::Listen(quint16 on, const QHostAddress& at)
{
    const bool listening = server.listen(at, on);
    port = server.serverPort();
    return listening;
}

QString LoopbackServer::Channel() const
{
    return QStringLiteral("%1:tcp://127.0.0.1:%2").arg(scheme_).arg(port);
}

bool LoopbackServer::Accept()
{
    if (!WaitFor([this] { return server.hasPendingConnections(); }))
        return false;
    std::erase_if(clients, [](const auto& client) { return client->state() != QAbstractSocket::ConnectedState; });
    clients.emplace_back(server.nextPendingConnection());
    return true;
}

void LoopbackServer::Send(const QByteArray& bytes)
{
    for (const auto& client : clients)
        client->write(bytes);
}

void LoopbackServer::DropClients()
{
    for (const auto& client : clients)
        client->abort();
    clients.clear();
}

bool DatagramSenders::Bind()
{
    return named_.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0) &&
           other_.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0);
}

bool DatagramSenders::Send(QUdpSocket& from, const QByteArray& datagram)
{
    return from.writeDatagram(datagram, QHostAddress::LocalHost, port_) == datagram.size();
}

SerialFarEnd::SerialFarEnd()
{
    std::string path;
    master_ = OpenPseudoTerminal(O_NONBLOCK, path);
    if (master_)
        device = QString::fromStdString(path);
}

bool SerialFarEnd::Write(std::string_view bytes)
{
    return write(master_.Get(), bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

QByteArray SerialFarEnd::Received(size_t count)
{
    QByteArray bytes;
    WaitFor([&] {
        char chunk[64];
        const ssize_t got = read(master_.Get(), chunk, sizeof chunk);
        if (got > 0)
            bytes.append(chunk, got);
        return size_t(bytes.size()) >= count;
    });
    return bytes;
}

SilentListener::SilentListener(uint32_t host, quint16 on)
{
    sockaddr_in address = Ipv4(host, on);
    listener = Listen(address, 0);
    listening = bool(listener);
    port = ntohs(address.sin_port);
    for (int i = 0; i < 3; ++i) {
        fillers.emplace_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        connect(fillers.back().Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
}

ServingSimulator::ServingSimulator(const QString& channel, const QString& log, QByteArray serving)
    : serving_(std::move(serving))
{
    process.start(QStringLiteral(VEILLE_BUS_SIM), {QStringLiteral("--channel"), channel, QStringLiteral("--replay"), log,
                                                   QStringLiteral("--speed"), QStringLiteral("20")});
}

ServingSimulator::~ServingSimulator()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(BusTimeoutMs);
    }
}

bool ServingSimulator::Serving()
{
    QByteArray said;
    return WaitFor([&] {
        said += process.readAllStandardError();
        return said.contains(serving_) || process.state() == QProcess::NotRunning;
    }) && said.contains(serving_);
}

ThreadedFarEnd::ThreadedFarEnd(Transport transport, int flags) : transport(transport), flags_(flags)
{
    if (transport == Transport::Pty) {
        stream = OpenPseudoTerminal(flags, interface);
        MakeRaw(stream);
        return;
    }
    quint16 port = 0;
    listener_ = ListenOnLoopback(port);
    interface = "tcp://127.0.0.1:" + std::to_string(port);
}

void ThreadedFarEnd::Stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void ThreadedFarEnd::Start(std::function<void()> script)
{
    thread_ = std::thread(std::move(script));
}

UniqueFd ThreadedFarEnd::Accept(Clock::time_point end)
{
    pollfd incoming{listener_.Get(), POLLIN, 0};
    while (!stop_ && Clock::now() < end) {
        if (poll(&incoming, 1, 20) > 0)
            return UniqueFd(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC | flags_));
    }
    return UniqueFd();
}

bool ThreadedFarEnd::Connect(Clock::time_point end)
{
    if (transport == Transport::Tcp)
        stream = Accept(end);
    return bool(stream);
}

ssize_t ThreadedFarEnd::WriteSome(std::string_view bytes)
{
    return transport == Transport::Tcp ? send(stream.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                       : write(stream.Get(), bytes.data(), bytes.size());
}
