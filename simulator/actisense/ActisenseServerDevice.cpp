#include "ActisenseServerDevice.h"

#include "ActisenseBusFrame.h"

#include <QCanBusFrame>


std::unique_ptr<ActisenseServerDevice> ActisenseServerDevice::Create(const QString& interface, ActisenseForm form)
{
    const std::optional<Place> place = NetworkPlace(interface, 0);
    if (!place || place->transport != Transport::Tcp || place->port == 0)
        return nullptr;
    return std::unique_ptr<ActisenseServerDevice>(new ActisenseServerDevice(*place, form));
}

bool ActisenseServerDevice::open()
{
    clock_.start();
    return GatewayDevice::open();
}

const char* ActisenseServerDevice::LeftOutKinds() const
{
    return form_ == ActisenseForm::Bst93 ? "11-bit, remote or fast-packet" : "11-bit, remote or transport protocol's";
}

bool ActisenseServerDevice::writeFrame(const QCanBusFrame& frame)
{
    if (!Ready())
        return false;
    ActisenseFrameBytes sent;
    switch (encoder_.Take(ActisenseBusFrame(frame), static_cast<uint32_t>(clock_.elapsed()), sent)) {
    case ActisenseEncoder::Outcome::Sent:
        SendLine(QByteArrayView(reinterpret_cast<const char*>(sent.bytes.data()), qsizetype(sent.size)));
        break;
    case ActisenseEncoder::Outcome::Joining:
        break;
    case ActisenseEncoder::Outcome::LeftOut:
        LeaveOut();
        break;
    }
    return true;
}
