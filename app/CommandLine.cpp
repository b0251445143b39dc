#include "CommandLine.h"

#include "ChannelSetting.h"

#include <QCommandLineParser>

QString ReadCommandLine(const QStringList& arguments, CommandLine& commandLine)
{
    const QCommandLineOption channel(QStringLiteral("channel"), {}, QStringLiteral("setting"));
    const QCommandLineOption record(QStringLiteral("record"), {}, QStringLiteral("file"));
    const QCommandLineOption list(QStringLiteral("list"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    QCommandLineParser parser;
    parser.addOptions({channel, record, list, help, version});
    if (!parser.parse(arguments))
        return parser.errorText();
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().constFirst());

    commandLine.channel = parser.value(channel);
    if (parser.isSet(channel)) {
        const std::string fault = ChannelSettingFault(commandLine.channel.toStdString());
        if (!fault.empty())
            return QStringLiteral("--channel '%1' %2").arg(commandLine.channel, QString::fromStdString(fault));
    }
    commandLine.record = parser.value(record);
    if (parser.isSet(record) && commandLine.record.isEmpty())
        return QStringLiteral("--record names no file");

    if (parser.isSet(help))
        commandLine.action = CommandLine::Action::Help;
    else if (parser.isSet(version))
        commandLine.action = CommandLine::Action::Version;
    else if (parser.isSet(list))
        commandLine.action = CommandLine::Action::List;
    return {};
}

namespace {

// The known kinds of channel, in lines of the help's width under its option's text.
QString KindsInLines()
{
    constexpr qsizetype Width = 79;
    const QString indent(21, QLatin1Char(' '));
    QString lines = indent;
    qsizetype used = indent.size();
    for (size_t k = 0; k < ChannelKinds.size(); ++k) {
        const QString kind = QString::fromLatin1(ChannelKinds[k].data(), qsizetype(ChannelKinds[k].size())) +
                             QLatin1String(k + 1 < ChannelKinds.size() ? "," : "");
        if (used > indent.size()) {
            const bool fits = used + 1 + kind.size() <= Width;
            lines += fits ? QStringLiteral(" ") : QLatin1Char('\n') + indent;
            used = fits ? used + 1 : indent.size();
        }
        lines += kind;
        used += kind.size();
    }
    return lines;
}

}  // namespace

QString UsageText()
{
    return QStringLiteral(
        "Usage: veille-bus [--channel SETTING] [--record FILE]\n"
        "       veille-bus --list | --help | --version\n"
        "Watch the NMEA 2000 traffic of an autopilot on a CAN bus.\n"
        "\n"
        "  --channel SETTING  the channel to open at Connecter: auto (the default), or\n"
        "                     <plugin>:<interface>, the plugin one of\n"
        "%1\n"
        "  --record FILE      append every frame received to FILE, as candump -l does\n"
        "  --list             print the adapters plugged in, one ready setting a line\n"
        "  -h, --help         print this help\n"
        "  --version          print the version\n"
        "\n"
        "Without --channel or --record: VEILLE_BUS_CHANNEL and VEILLE_BUS_RECORD, then channel=\n"
        "and record= in $XDG_CONFIG_HOME/veille-bus/veille-bus.conf (~/.config/...), then in\n"
        "/etc/xdg/veille-bus/veille-bus.conf. auto opens the one CAN interface that is up or the\n"
        "one known USB serial adapter plugged in. See veille-bus(1).\n")
        .arg(KindsInLines());
}
