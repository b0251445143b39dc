// veille-bus-sim: an NMEA 2000 autopilot simulator and CAN log player, a device of its own on the
// bus that Veille_bus listens to.
#include "CanLog.h"
#include "DleReplay.h"
#include "Channel.h"
#include "ExitCodes.h"
#include "FrameSource.h"
#include "SimulatorRun.h"
#include "StopSignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>

#include <climits>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>

namespace {

constexpr double MaxSpeed = 1000.0;
constexpr double MaxRate = 1e6;
constexpr uint32_t MaxFloodIds = 0x1FFFFFFF - Flood::FirstId + 1;
constexpr int MaxFloodLength = 8;
constexpr double MaxSeconds = 1e9;

const char Description[] =
    "An NMEA 2000 autopilot simulator and CAN log player for Veille_bus.\n"
    "\n"
    "By default it plays a small boat under autopilot: vessel heading ten times a second,\n"
    "turning one degree a second, with rudder, rate of turn, attitude, heading/track control,\n"
    "a GNSS receiver, heartbeats, address claims and now and then an 11-bit frame.\n"
    "--replay plays a can-utils log (candump -l, or candump's screen format), an NMEA 2000\n"
    "gateway's RAW log, a message gateway's N2K ASCII or iKonvert log, canboat's PLAIN or FAST\n"
    "text, a pcap or pcapng capture of a SocketCAN interface, or an Actisense EBL log (each\n"
    "message the frames the bus carried for it), at its own pace, whatever the file's name;\n"
    "--flood sends extended frames at a steady rate.\n"
    "--channel slcan:pty makes the simulator a serial slcan adapter on a pseudo-terminal, whose\n"
    "path it prints; it starts sending once a host has opened the adapter's channel.\n"
    "--channel ydraw:... makes it an NMEA 2000 gateway of RAW lines: a TCP server, UDP\n"
    "datagrams, or a pseudo-terminal that behaves as the USB gateway; --channel mxpgn:... the\n"
    "same three as a ShipModul MiniPlex's $MXPGN sentences.\n"
    "--channel candump:tcp://ADDRESS:PORT makes it a server of candump -L lines to every client.\n"
    "--channel socketcand:tcp://ADDRESS[:PORT]/BUS makes it a socketcand server of BUS, its\n"
    "beacon on UDP port 42000; it starts sending once a client has asked for raw mode.\n"
    "--channel actisense:pty makes it an Actisense NGT-1 on a pseudo-terminal, which passes\n"
    "nothing until told to pass every PGN, fast-packet frames joined into their messages;\n"
    "--replay of a .dle log plays the gateway's own frames; --actisense-format bst-d0 makes it an\n"
    "NGX-1 that sends BST-D0 messages, bst-95 one that has CAN Direct (BST-95 frames);\n"
    "--channel actisense:tcp://ADDRESS:PORT a W2K-1's data server in that format.\n"
    "--channel ikonvert:pty makes it a Digital Yacht iKonvert on a pseudo-terminal, and\n"
    "--channel ikonvert:tcp://ADDRESS:PORT a NavLink2: each passes nothing until put on the bus,\n"
    "fast-packet frames joined into their messages.\n"
    "--channel pcdin:... makes it a SeaSmart gateway of $PCDIN sentences, over TCP, UDP or a\n"
    "pseudo-terminal: fast-packet frames are joined into their messages.\n"
    "--channel n2kascii:... makes it a message gateway of N2K ASCII lines, over TCP or UDP:\n"
    "single frames are their own messages, fast-packet frames are joined into theirs.\n"
    "\n"
    "Exit codes: 0 done, or stopped by SIGINT or SIGTERM; 64 wrong command line;\n"
    "65 malformed log line or record under --strict, or a log without frames (a capture of\n"
    "another link type too); 66 log cannot be opened\n"
    "or read; 69 CAN channel cannot be opened, written or kept.";

struct Options {
    ChannelName channel;
    SlcanAdapterOptions slcanAdapter;
    ActisenseForm actisenseForm = ActisenseForm::Bst93;
    std::unique_ptr<FrameSource> source;
    std::unique_ptr<DleLog> gatewayLog;  // a .dle log, played by the Actisense gateway
    double speed = 1;
    bool loop = false;
    bool flood = false;
};

// A usage fault, or a log that cannot be played, as an exit code and its message.
struct Refusal {
    int exitCode;
    QString message;
};

bool ReadReal(const QString& text, double low, double high, double& value)
{
    bool ok = false;
    value = text.toDouble(&ok);
    return ok && std::isfinite(value) && value >= low && value <= high;
}

bool ReadWhole(const QString& text, long long low, long long high, long long& value)
{
    bool ok = false;
    value = text.toLongLong(&ok);
    return ok && value >= low && value <= high;
}

// The command line's options, with their help.
struct Switches {
    QCommandLineOption channel{"channel",
        "CAN channel to send on, written as Veille_bus reads VEILLE_BUS_CHANNEL: virtualcan:can0, "
        "virtualcan:tcp://127.0.0.1:35468/can0, socketcan:can0, or slcan:pty for an slcan adapter of its "
        "own; or as an NMEA 2000 gateway's RAW lines: ydraw:tcp://ADDRESS:PORT (a server for every "
        "client), ydraw:udp://HOST:PORT (datagrams sent there), ydraw:pty (a USB gateway), mxpgn:... the same for a MiniPlex's $MXPGN sentences; "
        "actisense:pty for an Actisense NGT-1 (NGX-1: --actisense-format), actisense:tcp://ADDRESS:PORT for a W2K-1's data server; "
        "pcdin:tcp://ADDRESS:PORT, pcdin:udp://HOST:PORT, pcdin:pty for a SeaSmart gateway's $PCDIN sentences; "
        "ikonvert:pty for an iKonvert, ikonvert:tcp://ADDRESS:PORT for a NavLink2; or as a message gateway's "
        "N2K ASCII lines: n2kascii:tcp://ADDRESS:PORT, n2kascii:udp://HOST:PORT; candump:tcp://ADDRESS:PORT for a server of "
        "candump -L lines; socketcand:tcp://ADDRESS[:PORT]/BUS for a socketcand server. Default: "
        "VEILLE_BUS_CHANNEL when set, otherwise virtualcan:can0 (now: " + DefaultChannel() + ").",
        "plugin:interface", DefaultChannel()};
    QCommandLineOption replay{"replay",
        "Play the can-utils, RAW, N2K ASCII, iKonvert or canboat log, the pcap or pcapng capture or the EBL log "
        "<file> instead of the boat, read as it plays; a line over " +
            QString::number(LogReader::MaxLineLength) +
            " characters or a timestamp over a day after the frame before is malformed.",
        "file"};
    QCommandLineOption speed{"speed", "Play the log <factor> times faster (default: 1).", "factor", "1"};
    QCommandLineOption loop{"loop", "Play the log again and again."};
    QCommandLineOption strict{"strict", "Stop at the first malformed line instead of skipping it."};
    QCommandLineOption flood{"flood", "Send extended frames at <rate> frames per second.", "rate"};
    QCommandLineOption ids{"ids", "Flood over <n> identifiers, from 10000000 up (default: 1).", "n", "1"};
    QCommandLineOption length{"length", "Data bytes of each flood frame, 0 to 8: the frame's number (default: 8).",
                              "bytes", "8"};
    QCommandLineOption count{"count", "Flood <frames> frames, then stop (default: until stopped).", "frames"};
    QCommandLineOption seconds{"seconds", "Flood for <s> seconds' worth of frames, then stop.", "s"};
    QCommandLineOption slcanDialect{"slcan-dialect",
        "Answer as the slcan adapter <name> does: lawicel (L listen-only, F status flags), canable "
        "(M1 listen-only, no F) or basic (neither) (default: lawicel).", "name", "lawicel"};
    QCommandLineOption slcanFlags{"slcan-flags",
        "Report the status flags <hex> to every F: 01 receive FIFO full, 04 error warning, 08 data "
        "overrun, 20 error passive, 80 bus error (default: 00).", "hex", "00"};
    QCommandLineOption slcanTimestamps{"slcan-timestamps", "Send the adapter's timestamp with each frame."};
    QCommandLineOption slcanNoise{"slcan-noise", "Send a malformed line before each frame."};
    QCommandLineOption actisenseFormat{"actisense-format",
        "Be the Actisense gateway that sends <form>: bst-93 an NGT-1's messages, bst-d0 an NGX-1's or W2K-1's, "
        "bst-95 an NGX-1 with CAN Direct, its frames once asked for them (BST-D0 messages otherwise) "
        "(default: bst-93).", "form", "bst-93"};
};

Refusal Usage(const QString& message) { return Refusal{ExitUsage, message}; }

std::optional<Refusal> ReadReplay(const QCommandLineParser& parser, const Switches& switches, Options& options)
{
    double factor = 0;
    if (!ReadReal(parser.value(switches.speed), 1e-3, MaxSpeed, factor))
        return Usage("--speed '" + parser.value(switches.speed) + "' is not a number from 0.001 to 1000");
    const QString file = parser.value(switches.replay);
    // The gateway of actisense:pty sends a .dle log's own frames; elsewhere its messages are played
    // as the frames the bus carried, as an EBL log's are.
    if (file.endsWith(QLatin1String(".dle")) && IsActisenseGateway(options.channel)) {
        options.gatewayLog = DleLog::Open(file);
        if (!options.gatewayLog)
            return Refusal{ExitNoLog, {}};
        options.speed = factor;
        options.loop = parser.isSet(switches.loop);
        return std::nullopt;
    }
    std::unique_ptr<LogReader> reader =
        LogReader::Open(file.toStdString(), parser.isSet(switches.strict), std::cerr, &StopSignals::Received);
    if (!reader)
        return Refusal{ExitNoLog, {}};
    options.source = std::make_unique<LogReplay>(std::move(reader), factor, parser.isSet(switches.loop));
    // As far as the first frame before the channel opens: a log that cannot play leaves the bus alone.
    if (!options.source->NextDue() && !StopSignals::Received()) {
        const int code = options.source->EndCode();
        const QString noFrame =
            ": no frame to play: none of the logs and captures the simulator plays, or one without frames";
        return code == ExitDone ? Refusal{ExitBadLog, file + noFrame} : Refusal{code, {}};
    }
    return std::nullopt;
}

std::optional<Refusal> ReadFlood(const QCommandLineParser& parser, const Switches& switches, Options& options)
{
    double rate = 0;
    long long identifiers = 0;
    long long bytes = 0;
    if (!ReadReal(parser.value(switches.flood), 1e-3, MaxRate, rate))
        return Usage("--flood '" + parser.value(switches.flood) + "' is not a rate from 0.001 to 1000000 frames/s");
    if (!ReadWhole(parser.value(switches.ids), 1, MaxFloodIds, identifiers))
        return Usage("--ids '" + parser.value(switches.ids) + "' is not a count from 1 to " +
                     QString::number(MaxFloodIds));
    if (!ReadWhole(parser.value(switches.length), 0, MaxFloodLength, bytes))
        return Usage("--length '" + parser.value(switches.length) + "' is not 0 to 8");

    std::optional<int64_t> frames;
    if (parser.isSet(switches.count) && parser.isSet(switches.seconds))
        return Usage("--count and --seconds exclude each other");
    if (parser.isSet(switches.count)) {
        long long value = 0;
        if (!ReadWhole(parser.value(switches.count), 1, LLONG_MAX, value))
            return Usage("--count '" + parser.value(switches.count) + "' is not a positive whole number");
        frames = value;
    }
    if (parser.isSet(switches.seconds)) {
        double duration = 0;
        if (!ReadReal(parser.value(switches.seconds), 1e-3, MaxSeconds, duration) || std::llround(rate * duration) < 1)
            return Usage("--seconds '" + parser.value(switches.seconds) + "' does not make a frame at that rate");
        frames = std::llround(rate * duration);
    }
    options.source =
        std::make_unique<Flood>(rate, static_cast<uint32_t>(identifiers), static_cast<uint8_t>(bytes), frames);
    options.flood = true;
    return std::nullopt;
}

std::optional<Refusal> ReadSlcanAdapter(const QCommandLineParser& parser, const Switches& switches, Options& options)
{
    const std::optional<SlcanDialect> dialect = ParseSlcanDialect(parser.value(switches.slcanDialect).toStdString());
    if (!dialect)
        return Usage("--slcan-dialect '" + parser.value(switches.slcanDialect) + "' is not lawicel, canable or basic");
    bool ok = false;
    const uint flags = parser.value(switches.slcanFlags).toUInt(&ok, 16);
    if (!ok || flags > 0xFF)
        return Usage("--slcan-flags '" + parser.value(switches.slcanFlags) + "' is not two hexadecimal digits");
    options.slcanAdapter = {*dialect, static_cast<uint8_t>(flags), parser.isSet(switches.slcanTimestamps),
                            parser.isSet(switches.slcanNoise)};
    return std::nullopt;
}

std::optional<Refusal> ReadOptions(QCommandLineParser& parser, Options& options)
{
    const Switches switches;
    parser.setApplicationDescription(Description);
    const QCommandLineOption help = parser.addHelpOption();
    parser.addOptions({switches.channel, switches.replay, switches.speed, switches.loop, switches.strict,
                       switches.flood, switches.ids, switches.length, switches.count, switches.seconds,
                       switches.slcanDialect, switches.slcanFlags, switches.slcanTimestamps, switches.slcanNoise,
                       switches.actisenseFormat});
    if (!parser.parse(QCoreApplication::arguments()))
        return Usage(parser.errorText());
    if (parser.isSet(help))
        parser.showHelp(ExitDone);
    if (!parser.positionalArguments().isEmpty())
        return Usage("unexpected argument '" + parser.positionalArguments().first() + "'");

    const std::optional<ChannelName> channel = ParseChannel(parser.value(switches.channel));
    if (!channel)
        return Usage("channel '" + parser.value(switches.channel) + "' is not <plugin>:<interface>");
    options.channel = *channel;
    if (channel->plugin == "actisense" && !IsActisenseGateway(*channel) && !IsActisenseServer(*channel))
        return Usage("channel '" + channel->Text() +
                     "': the simulator is an Actisense gateway itself, on actisense:pty or actisense:tcp://ADDRESS:PORT");
    const std::optional<ActisenseForm> form = ParseActisenseForm(parser.value(switches.actisenseFormat).toStdString());
    if (!form)
        return Usage("--actisense-format '" + parser.value(switches.actisenseFormat) + "' is not bst-93, bst-d0 or bst-95");
    if (parser.isSet(switches.actisenseFormat) && channel->plugin != "actisense")
        return Usage("--actisense-format goes with --channel actisense:...");
    options.actisenseForm = *form;
    if (channel->plugin == "slcan" && !IsSlcanAdapter(*channel))
        return Usage("channel '" + channel->Text() + "': the simulator is an slcan adapter itself, on slcan:pty");
    if (!IsSlcanAdapter(*channel) &&
        (parser.isSet(switches.slcanDialect) || parser.isSet(switches.slcanFlags) ||
         parser.isSet(switches.slcanTimestamps) || parser.isSet(switches.slcanNoise)))
        return Usage("--slcan-dialect, --slcan-flags, --slcan-timestamps and --slcan-noise go with --channel slcan:pty");
    if (const std::optional<Refusal> refusal = ReadSlcanAdapter(parser, switches, options))
        return refusal;

    const bool replay = parser.isSet(switches.replay);
    const bool flood = parser.isSet(switches.flood);
    if (replay && flood)
        return Usage("--replay and --flood exclude each other");
    if (!replay && (parser.isSet(switches.speed) || parser.isSet(switches.loop) || parser.isSet(switches.strict)))
        return Usage("--speed, --loop and --strict go with --replay");
    if (!flood && (parser.isSet(switches.ids) || parser.isSet(switches.length) || parser.isSet(switches.count) ||
                   parser.isSet(switches.seconds)))
        return Usage("--ids, --length, --count and --seconds go with --flood");
    if (replay)
        return ReadReplay(parser, switches, options);
    if (flood)
        return ReadFlood(parser, switches, options);
    options.source = std::make_unique<BoatTraffic>();
    return std::nullopt;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("veille-bus-sim");
    // The socketcan plugin's chatter about the libraries it looks for: the simulator says itself
    // what matters.
    QLoggingCategory::setFilterRules("qt.canbus.*.info=false");

    StopSignals stopSignals;  // from the start: reading the log may take long
    QCommandLineParser parser;
    Options options;
    if (const std::optional<Refusal> refusal = ReadOptions(parser, options)) {
        if (!refusal->message.isEmpty())
            std::fprintf(stderr, "veille-bus-sim: %s\n", qPrintable(refusal->message));
        if (refusal->exitCode == ExitUsage)
            std::fprintf(stderr, "Try 'veille-bus-sim --help'.\n");
        return refusal->exitCode;
    }
    if (StopSignals::Received())
        return ExitDone;

    if (options.gatewayLog) {
        DleReplayRun replay(std::move(options.gatewayLog), options.speed, options.loop);
        QObject::connect(&stopSignals, &StopSignals::Requested, &replay, &DleReplayRun::Stop);
        QObject::connect(&replay, &DleReplayRun::Ended, &app, &QCoreApplication::exit);
        replay.Start();
        return app.exec();
    }
    SimulatorRun run(options.channel, *options.source, options.flood);
    run.SetSlcanAdapter(options.slcanAdapter);
    run.SetActisenseForm(options.actisenseForm);
    QObject::connect(&stopSignals, &StopSignals::Requested, &run, &SimulatorRun::Stop);
    QObject::connect(&run, &SimulatorRun::Ended, &app, &QCoreApplication::exit);
    run.Start();
    return app.exec();
}
