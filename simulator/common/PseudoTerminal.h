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
};
