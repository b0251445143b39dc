// SIGINT and SIGTERM turned into a Qt signal, delivered by the event loop: a signal handler may
// only write to a socket, which a notifier then reads, and set a flag, which work that keeps the
// event loop waiting asks.
#pragma once

#include <QObject>

class QSocketNotifier;

class StopSignals : public QObject {
    Q_OBJECT

public:
    explicit StopSignals(QObject* parent = nullptr);

    // Whether SIGINT or SIGTERM came.
    static bool Received();

signals:
    void Requested(int signalNumber);

private:
    void Read();

    QSocketNotifier* notifier_ = nullptr;
};
