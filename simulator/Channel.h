// A CAN channel written `<plugin>:<interface>`, the way the driver reads VEILLE_BUS_CHANNEL:
// `virtualcan:can0`, `virtualcan:tcp://127.0.0.1:35468/can0`, `socketcan:can0`, `slcan:pty`,
// `ydraw:tcp://127.0.0.1:1457`, `n2kascii:tcp://127.0.0.1:60002`.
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

// Whether the channel is a virtual bus, which the simulator reaches through its own client.
bool IsVirtualBus(const ChannelName& channel);

// Whether the channel is the simulator's own slcan adapter on a pseudo-terminal: slcan:pty.
bool IsSlcanAdapter(const ChannelName& channel);

// Whether the channel is the simulator's own Actisense gateway on a pseudo-terminal: actisense:pty.
bool IsActisenseGateway(const ChannelName& channel);

// Whether the channel is an Actisense gateway's TCP data server, which the simulator serves as one:
// actisense:tcp://ADDRESS:PORT.
bool IsActisenseServer(const ChannelName& channel);

// Whether the channel is a SeaSmart gateway's $PCDIN sentences, which the simulator serves as one.
bool IsPcdinGateway(const ChannelName& channel);

// Whether the channel is an NMEA 2000 gateway's RAW lines, which the simulator serves as one.
bool IsGateway(const ChannelName& channel);

// Whether the channel is a Digital Yacht gateway of NMEA 2000 messages, which the simulator
// serves as one: ikonvert:pty, ikonvert:tcp://ADDRESS:PORT.
bool IsIkonvertGateway(const ChannelName& channel);

// Whether the channel is a message gateway's N2K ASCII lines, which the simulator serves as one.
bool IsN2kAsciiGateway(const ChannelName& channel);

// Whether the channel is a MiniPlex's $MXPGN sentences, which the simulator serves as one.
bool IsMxpgnGateway(const ChannelName& channel);

// Whether the channel is a server of candump lines, which the simulator is itself.
bool IsCandumpServer(const ChannelName& channel);
// Whether the channel is a socketcand server, which the simulator is itself.
bool IsSocketcandServer(const ChannelName& channel);
