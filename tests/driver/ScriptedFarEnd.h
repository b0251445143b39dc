// The far ends that the driver's tests script in place of a gateway, an adapter or a server:
//
// - served by the test thread's event loop, while it waits for a condition (WaitFor): a TCP
//   server on a loopback port, the two datagram senders of a UDP channel, the master side of a
//   pseudo-terminal, a listener that never answers, and the simulator serving a log;
// - on a thread of its own, for a link whose CAN_Init keeps the test's thread: a pseudo-terminal
//   or a loopback listener whose connection the test's script plays on.
#pragma once

#include "FileDescriptor.h"

#include <QByteArray>
#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// A loopback port on which nothing listens now.
quint16 FreePort();
// A listener on a free loopback port, which becomes `port`; none where it cannot listen.
UniqueFd ListenOnLoopback(quint16& port);

// A server of the test's own on a loopback port, a gateway's or a server's: it takes each
// connection the link makes, writes to every one, and drops them at the test's word.
class LoopbackServer {
public:
    // `scheme` names the channel's link ("ydraw").
    explicit LoopbackServer(QString scheme, const QHostAddress& at = QHostAddress::LocalHost);

    bool Listen(quint16 on, const QHostAddress& at = QHostAddress::LocalHost);
    // "SCHEME:tcp://127.0.0.1:PORT".
    QString Channel() const;
    // Waits for the next client; those whose connection has ended are let go.
    bool Accept();
    void Send(const QByteArray& bytes);
    void DropClients();

    QTcpServer server;
    quint16 port = 0;
    std::vector<std::unique_ptr<QTcpSocket>> clients;

private:
    QString scheme_;
};

// The senders of datagrams to a UDP channel's loopback `port`: the one it names, on 127.0.0.1,
// and another, on 127.0.0.2, that it must not hear.
class DatagramSenders {
public:
    explicit DatagramSenders(quint16 port) : port_(port) {}

    bool Bind();
    // Each whether the datagram went whole.
    bool FromNamed(const QByteArray& datagram) { return Send(named_, datagram); }
    bool FromOther(const QByteArray& datagram) { return Send(other_, datagram); }

private:
    bool Send(QUdpSocket& from, const QByteArray& datagram);

    const quint16 port_;
    QUdpSocket named_;
    QUdpSocket other_;
};

// The master side of a pseudo-terminal, read without waiting: a USB gateway's or adapter's end,
// whose other side the link opens as its serial device. Its line is left as the kernel opens it,
// so that a link that does not set its own (raw) shows.
class SerialFarEnd {
public:
    SerialFarEnd();

    int Fd() const { return master_.Get(); }
    // Written at once, all of it.
    bool Write(std::string_view bytes);
    bool Write(const QByteArray& bytes) { return Write(std::string_view(bytes.constData(), size_t(bytes.size()))); }
    // What the link wrote, once `count` bytes have come.
    QByteArray Received(size_t count);
    // Pulled out: the link's side hangs up.
    void PullOut() { master_ = UniqueFd(); }

    QString device;  // empty where no pseudo-terminal could be opened

private:
    UniqueFd master_;
};

// A listener whose queue of connections is full drops the next one's requests unanswered, as a
// gateway out of reach does; on `port` of the IPv4 `host` (host byte order), any port for 0.
struct SilentListener {
    explicit SilentListener(uint32_t host = INADDR_LOOPBACK, quint16 port = 0);

    UniqueFd listener;
    bool listening = false;
    quint16 port = 0;
    std::vector<UniqueFd> fillers;
};

// The simulator serving `log` on `channel` twenty times faster than it was logged; stopped by its
// process id at the end.
class ServingSimulator {
public:
    // `serving` is what the simulator says on standard error once it serves.
    ServingSimulator(const QString& channel, const QString& log, QByteArray serving);
    ~ServingSimulator();
    // Whether it has come to serve, waited for.
    bool Serving();

    QProcess process;

private:
    QByteArray serving_;
};

// A far end on a thread of its own: the master side of a raw pseudo-terminal, or a listener on a
// loopback port whose connection becomes its stream; the test's script plays on that thread
// from the moment it starts to the moment the far end ends.
class ThreadedFarEnd {
public:
    using Clock = std::chrono::steady_clock;
    enum class Transport { Pty, Tcp };

    // `flags`, O_NONBLOCK or 0, are the stream's beside the usual ones.
    ThreadedFarEnd(Transport transport, int flags);
    ~ThreadedFarEnd() { Stop(); }

    void Start(std::function<void()> script);
    // Tells the script to stop and waits for its thread.
    void Stop();
    bool Stopping() const { return stop_; }
    // On TCP, the next connection the link makes, waited for while neither `end` has come nor the
    // far end stops; none where it did not come.
    UniqueFd Accept(Clock::time_point end);
    // The stream: on TCP the link's next connection (Accept); a pseudo-terminal's is there from
    // the start. Whether there is one.
    bool Connect(Clock::time_point end);
    // Writes what the stream takes now: the bytes written, or -1 with errno.
    ssize_t WriteSome(std::string_view bytes);

    const Transport transport;
    UniqueFd stream;
    std::string interface;  // the pseudo-terminal's device, or "tcp://127.0.0.1:PORT"

private:
    const int flags_;
    UniqueFd listener_;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};
