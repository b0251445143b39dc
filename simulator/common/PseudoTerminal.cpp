#include "PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

short Events(int fd)
{
    pollfd watched{fd, POLLIN, 0};
    return poll(&watched, 1, 0) == 1 ? watched.revents : 0;
}

}  // namespace

PseudoTerminal::PseudoTerminal(QObject* parent) : QObject(parent)
{
    hostCheck_.setInterval(HostCheck);
    connect(&hostCheck_, &QTimer::timeout, this, &PseudoTerminal::CheckForHost);
}

bool PseudoTerminal::Open(QString& error)
{
    master_ = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    char name[64] = {};
    termios line{};
    // The master's line settings are the other side's.
    if (!master_ || grantpt(master_.Get()) != 0 || unlockpt(master_.Get()) != 0 ||
        ptsname_r(master_.Get(), name, sizeof name) != 0 || tcgetattr(master_.Get(), &line) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        master_ = UniqueFd();
        return false;
    }
    cfmakeraw(&line);
    tcsetattr(master_.Get(), TCSANOW, &line);
    path_ = QString::fromLocal8Bit(name);
    readable_ = std::make_unique<QSocketNotifier>(master_.Get(), QSocketNotifier::Read);
    connect(readable_.get(), &QSocketNotifier::activated, this, &PseudoTerminal::OnActivated);
    emptyLooks_ = 0;
    return true;
}

void PseudoTerminal::Close()
{
    hostCheck_.stop();
    if (readable_) {
        readable_->setEnabled(false);
        readable_.release()->deleteLater();  // perhaps closed from within its own signal
    }
    master_ = UniqueFd();
}

bool PseudoTerminal::HostHasItOpen() const
{
    return master_ && !(Events(master_.Get()) & POLLHUP);
}

std::optional<int> PseudoTerminal::UnreadByHost() const
{
    // Opened only for the look, never held: the host has it open, so this close is not its last.
    const UniqueFd other(::open(path_.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    int unread = 0;
    if (!other || ioctl(other.Get(), FIONREAD, &unread) != 0)
        return std::nullopt;
    return unread;
}

bool PseudoTerminal::ReadOutByHost(bool holding)
{
    constexpr int EmptyLooksToClose = 5;
    if (!HostHasItOpen())
        return true;
    emptyLooks_ = holding || UnreadByHost().value_or(0) > 0 ? 0 : emptyLooks_ + 1;
    return emptyLooks_ >= EmptyLooksToClose;
}

// What the host wrote before it closed is read first; then only the hang-up remains.
void PseudoTerminal::OnActivated()
{
    const short events = Events(master_.Get());
    if (events & POLLIN) {
        emit Readable();
    } else if (events & POLLHUP) {
        readable_->setEnabled(false);
        hostCheck_.start();
    }
}

void PseudoTerminal::CheckForHost()
{
    if (!master_ || (Events(master_.Get()) & (POLLIN | POLLHUP)) == POLLHUP)
        return;
    hostCheck_.stop();
    readable_->setEnabled(true);
}
