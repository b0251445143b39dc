// The simulator as the TCP data server of an Actisense gateway in its Actisense data mode (a
// W2K-1, a PRO-NDC-1E2K), as the driver's actisense:tcp:// channel reads it: it serves on
// tcp://ADDRESS:PORT to every client, unasked, what the gateway sends of each frame in its form
// (ActisenseEncoder.h: BST-93, BST-D0 or BST-95), and reads nothing; connected once the first
// client has come. What the form leaves out is counted.
#pragma once

#include "ActisenseEncoder.h"
#include "GatewayDevice.h"

#include <QElapsedTimer>

#include <memory>

class ActisenseServerDevice : public GatewayDevice {
    Q_OBJECT

public:
    // Nothing for an interface that is not tcp://ADDRESS:PORT.
    static std::unique_ptr<ActisenseServerDevice> Create(const QString& interface, ActisenseForm form);

    bool writeFrame(const QCanBusFrame& frame) override;
    const char* LeftOutKinds() const override;

protected:
    const char* DeviceName() const override { return "Actisense gateway"; }
    bool open() override;

private:
    ActisenseServerDevice(const Place& place, ActisenseForm form)
        : GatewayDevice(place, "Actisense frames"), form_(form), encoder_(form)
    {
    }

    const ActisenseForm form_;
    ActisenseEncoder encoder_;
    QElapsedTimer clock_;
};
