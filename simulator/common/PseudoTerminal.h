// The simulator's side (the master) of a pseudo-terminal whose other side a host opens as a
// serial adapter or gateway, on the simulator's event loop. The simulator never holds that other
// side itself, for a host leaves a device that another program has open to it. So while no host
// has it open, this side reads nothing but EIO and poll calls it hung up, without end: it is
// looked at again every HostCheck rather than read, until a host opens it. What is written here
// meanwhile waits for the host.
#pragma once

#include "FileDescriptor.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

class PseudoTerminal : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds HostCheck{20};
    // Closing: how often a device looks whether the host has taken the last of what it wrote.
    static constexpr std::chrono::milliseconds DrainCheck{10};

    explicit PseudoTerminal(QObject* parent = nullptr);

    // A new one, raw until the host sets its own line, so that nothing written here comes back;
    // false with the system's reason in `error`.
    bool Open(QString& error);
    void Close();

    int Fd() const { return master_.Get(); }
    // The other side's device, which the host opens.
    const QString& Path() const { return path_; }
    // Whether a host has the other side open.
    bool HostHasItOpen() const;
    // How many bytes written here the host has not read yet; nothing where the host's own hold
    // (TIOCEXCL) keeps an unprivileged simulator from looking.
    std::optional<int> UnreadByHost() const;
    // Closing, looked at every DrainCheck: whether the host has taken all that was written here
    // (`holding`: the device still has more to write), or has let go. Closing the master side
    // would throw away what it has not read. The kernel hands what was written here on to the
    // host's side a moment later, so nothing unread must be found a few looks in a row; where the
    // host's hold keeps an unprivileged simulator from looking, those looks' time stands for it.
    bool ReadOutByHost(bool holding = false);

signals:
    // What the host wrote may be read from Fd().
    void Readable();

private:
    void OnActivated();
    void CheckForHost();

    UniqueFd master_;
    QString path_;
    std::unique_ptr<QSocketNotifier> readable_;
    QTimer hostCheck_;
    int emptyLooks_ = 0;  // closing: how many looks in a row found nothing unread
};
