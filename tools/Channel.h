// A CAN channel written `<plugin>:<interface>`, the way the driver reads VEILLE_BUS_CHANNEL:
// `virtualcan:can0`, `virtualcan:tcp://127.0.0.1:35470/can0`, `socketcan:can0`.
#pragma once

#include <QString>

#include <optional>

struct ChannelName {
    QString plugin;
    QString interface;

    QString Text() const { return plugin + ':' + interface; }
};

// Nothing when the text lacks a plugin or an interface.
std::optional<ChannelName> ParseChannel(const QString& text);

// VEILLE_BUS_CHANNEL when set, otherwise the virtual bus on its default port: by default the
// simulator never sends on a real bus.
QString DefaultChannel();

// The TCP port of a virtual bus whose server runs on this machine; nothing for other channels.
std::optional<quint16> LoopbackBusPort(const ChannelName& channel);

// Whether some process already serves a virtual bus on that port.
bool BusServerRunning(quint16 port);
