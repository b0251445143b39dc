/*
 * Splits a channel's text into plugin and interface and tells its kind from them, so the simulator
 * can pick its device. Every test is an exact, case-sensitive comparison of the plugin and, for
 * the slcan and Actisense kinds, of the interface; SLCAN:pty matches none of them.
 */
#include "Channel.h"

namespace {

const char ChannelVariable[] = "VEILLE_BUS_CHANNEL";
const char VirtualBusChannel[] = "virtualcan:can0";
const char VirtualPlugin[] = "virtualcan";
const char SlcanPlugin[] = "slcan";
const char SlcanPseudoTerminal[] = "pty";
const char GatewayPlugin[] = "ydraw";
const char ActisensePlugin[] = "actisense";
const char N2kAsciiPlugin[] = "n2kascii";
const char MxpgnPlugin[] = "mxpgn";
const char PcdinPlugin[] = "pcdin";
const char CandumpPlugin[] = "candump";
const char SocketcandPlugin[] = "socketcand";

}  // namespace

std::optional<ChannelName> ParseChannel(const QString& text)
{
    const qsizetype colon = text.indexOf(':');
    if (colon <= 0 || colon == text.size() - 1)
        return std::nullopt;
    return ChannelName{text.left(colon), text.mid(colon + 1)};
}

QString DefaultChannel()
{
    // An unset variable and an empty one both fall back to the virtual bus. The text is returned
    // unparsed.
    const QString fromEnvironment = qEnvironmentVariable(ChannelVariable);
    return fromEnvironment.isEmpty() ? QString(VirtualBusChannel) : fromEnvironment;
}

bool IsVirtualBus(const ChannelName& channel)
{
    return channel.plugin == VirtualPlugin;
}

bool IsSlcanAdapter(const ChannelName& channel)
{
    // slcan with any other interface is not the simulator's own adapter.
    return channel.plugin == SlcanPlugin && channel.interface == SlcanPseudoTerminal;
}

bool IsActisenseGateway(const ChannelName& channel)
{
    return channel.plugin == ActisensePlugin && channel.interface == SlcanPseudoTerminal;
}

bool IsActisenseServer(const ChannelName& channel)
{
    // Only the prefix is tested; the address after it is not checked here.
    return channel.plugin == ActisensePlugin && channel.interface.startsWith(QLatin1String("tcp://"));
}

bool IsPcdinGateway(const ChannelName& channel)
{
    return channel.plugin == PcdinPlugin;
}

bool IsGateway(const ChannelName& channel)
{
    return channel.plugin == GatewayPlugin;
}

bool IsIkonvertGateway(const ChannelName& channel)
{
    return channel.plugin == QLatin1String("ikonvert");
}

bool IsN2kAsciiGateway(const ChannelName& channel)
{
    return channel.plugin == N2kAsciiPlugin;
}

bool IsMxpgnGateway(const ChannelName& channel)
{
    return channel.plugin == MxpgnPlugin;
}

bool IsCandumpServer(const ChannelName& channel)
{
    return channel.plugin == CandumpPlugin;
}

bool IsSocketcandServer(const ChannelName& channel)
{
    return channel.plugin == SocketcandPlugin;
}
