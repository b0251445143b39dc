// A virtualcan bus of the test's own, and a QtSerialBus client of ours on it. Frames travel
// through the bus's server, which runs on the test's thread: the harness's waits serve it.
#pragma once

#include "DriverHarness.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QTcpServer>

#include <algorithm>
#include <memory>

// A loopback port on which nothing listens now.
inline quint16 FreeTcpPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

inline QCanBusFrame Frame(uint32_t id, const char* hexData, bool extended = true,
                          QCanBusFrame::FrameType type = QCanBusFrame::DataFrame)
{
    QCanBusFrame frame(id, QByteArray::fromHex(hexData));
    frame.setExtendedFrameFormat(extended);
    frame.setFrameType(type);
    return frame;
}

// Our client, the first on the port, so that the bus's server runs here. The driver's channel
// is pointed at the same bus.
class VirtualBus {
public:
    VirtualBus()
        : url(QStringLiteral("tcp://127.0.0.1:%1/can0").arg(FreeTcpPort())),
          peer(QCanBus::instance()->createDevice(QStringLiteral("virtualcan"), url))
    {
        SetDriverChannel(QStringLiteral("virtualcan:") + url);
        QObject::connect(peer.get(), &QCanBusDevice::framesReceived, [this] {
            for (const QCanBusFrame& frame : peer->readAllFrames())
                heard.push_back(frame);
        });
        peer->connectDevice();
        connected = WaitFor([this] { return peer->state() == QCanBusDevice::ConnectedState; });
    }

    bool Send(const QCanBusFrame& frame) { return peer->writeFrame(frame); }

    // Once the driver's channel is open: waits until the server relays between the driver and
    // us. A client's frames reach the others only once the server has read its registration,
    // so the driver writes probes until one reaches us; the server then knows both clients.
    // Each join's probes carry its own number: a probe of an earlier channel proves nothing.
    bool Join()
    {
        CanMsg probe{};
        probe.Id = ProbeId;
        probe.MsgType = MsgTypeExtended;
        probe.Len = 1;
        probe.Data[0] = ++joins;
        const QByteArray payload(1, static_cast<char>(joins));
        auto probeHeard = [&] {
            return std::any_of(heard.begin(), heard.end(), [&](const QCanBusFrame& frame) {
                return frame.frameId() == ProbeId && frame.payload() == payload;
            });
        };
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (DriverBinding.CAN_Write(&probe) != 0)
                return false;
            if (WaitFor(probeHeard, 100)) {
                heard.clear();
                return true;
            }
        }
        return false;
    }

    static constexpr uint32_t ProbeId = 0x1ABCDEF0;
    const QString url;
    std::unique_ptr<QCanBusDevice> peer;
    bool connected = false;
    std::vector<QCanBusFrame> heard;
    uint8_t joins = 0;
};

