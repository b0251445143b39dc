#include "StopSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// [0] is written by the handler, [1] read by the notifier.
int SignalSockets[2] = {-1, -1};
volatile std::sig_atomic_t SignalReceived = 0;

void OnSignal(int signalNumber)
{
    SignalReceived = 1;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(SignalSockets[0], &number, 1);
}

}  // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, SignalSockets) != 0)
        return;
    notifier_ = new QSocketNotifier(SignalSockets[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::Read);

    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool StopSignals::Received()
{
    return SignalReceived != 0;
}

void StopSignals::Read()
{
    unsigned char number = 0;
    if (::read(SignalSockets[1], &number, 1) == 1)
        emit Requested(number);
}
