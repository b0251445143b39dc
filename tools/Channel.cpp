/*
 * Splits `plugin:interface` channel texts and picks the default channel. For a virtualcan channel
 * on this machine it finds the bus server's port, and it probes whether some process already
 * listens there.
 */
#include "Channel.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QUrl>

namespace {

const char ChannelVariable[] = "VEILLE_BUS_CHANNEL";
const char VirtualBusChannel[] = "virtualcan:can0";
const char VirtualPlugin[] = "virtualcan";
// The virtualcan plugin's port when the interface names none.
constexpr int VirtualBusDefaultPort = 35468;

}  // namespace

std::optional<ChannelName> ParseChannel(const QString& text)
{
    const qsizetype colon = text.indexOf(':');
    // Rejects a missing colon, an empty plugin or an empty interface. The split is at the first
    // colon, so the interface may itself hold colons.
    if (colon <= 0 || colon == text.size() - 1)
        return std::nullopt;
    return ChannelName{text.left(colon), text.mid(colon + 1)};
}

QString DefaultChannel()
{
    const QString fromEnvironment = qEnvironmentVariable(ChannelVariable);
    return fromEnvironment.isEmpty() ? QString(VirtualBusChannel) : fromEnvironment;
}

std::optional<quint16> LoopbackBusPort(const ChannelName& channel)
{
    if (channel.plugin != VirtualPlugin)
        return std::nullopt;
    // As the plugin reads its interface: no host means this machine.
    const QUrl url(channel.interface);
    // A bare name such as can0 parses as a URL with no host and so means localhost.
    const QHostAddress address = url.host().isEmpty() ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(url.host());
    if (!address.isLoopback())
        return std::nullopt;
    return static_cast<quint16>(url.port(VirtualBusDefaultPort));
}

bool BusServerRunning(quint16 port)
{
    QTcpServer probe;
    // If the probe can bind the port, no server holds it. Any error other than AddressInUse also
    // counts as not running.
    if (probe.listen(QHostAddress::LocalHost, port))
        return false;
    return probe.serverError() == QAbstractSocket::AddressInUseError;
}
