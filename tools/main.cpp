// veille-bus-sim: an NMEA 2000 autopilot simulator and CAN log player, a device of its own on the
// bus that Veille_bus listens to.
#include "CanLog.h"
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
// The count of extended identifiers from Flood::FirstId up to 0x1FFFFFFF, the highest 29-bit
// identifier, both ends included; hence the +1.
constexpr uint32_t MaxFloodIds = 0x1FFFFFFF - Flood::FirstId + 1;
// A classic CAN frame carries at most 8 data bytes, so --length is held to 0..8.
constexpr int MaxFloodLength = 8;
// The upper bound for --seconds. With MaxRate this keeps rate * duration at or below 1e15, well
// inside long long, before llround.
constexpr double MaxSeconds = 1e9;

const char Description[] =
    "An NMEA 2000 autopilot simulator and CAN log player for Veille_bus.\n"
    "\n"
    "By default it plays a small boat under autopilot: vessel heading ten times a second,\n"
    "turning one degree a second, with rudder, rate of turn, attitude, heading/track control,\n"
    "a GNSS receiver, heartbeats, address claims and now and then an 11-bit frame.\n"
    "--replay plays a can-utils log (candump -l, or candump's screen format) at its own pace;\n"
    "--flood sends extended frames at a steady rate.\n"
    "\n"
    "Exit codes: 0 done, or stopped by SIGINT or SIGTERM; 64 wrong command line;\n"
    "65 malformed log line under --strict, or a log without frames; 66 log cannot be opened\n"
    "or read; 69 CAN channel cannot be opened, written or kept.";

// Filled by ReadOptions only when it returns no Refusal. source owns the chosen frame source, and
// flood is passed on to SimulatorRun.
struct Options {
    ChannelName channel;
    std::unique_ptr<FrameSource> source;
    bool flood = false;
};

// A usage fault, or a log that cannot be played, as an exit code and its message.
struct Refusal {
    int exitCode;
    // Left empty when the log loader was handed std::cerr for its own report, so main prints no
    // line of its own.
    QString message;
};

// Rejects text that does not parse, NaN and infinities, and values outside [low, high]. value is
// overwritten even on failure, so callers read it only after a true return.
bool ReadReal(const QString& text, double low, double high, double& value)
{
    bool ok = false;
    value = text.toDouble(&ok);
    return ok && std::isfinite(value) && value >= low && value <= high;
}

// Like ReadReal for whole numbers. Text beyond long long's range fails to parse and is refused.
bool ReadWhole(const QString& text, long long low, long long high, long long& value)
{
    bool ok = false;
    value = text.toLongLong(&ok);
    return ok && value >= low && value <= high;
}

// Registers every option, parses the arguments and checks them in order: channel, then the options
// that exclude or require each other, then the values of the chosen mode. It returns nullopt once
// options.source is set.
std::optional<Refusal> ReadOptions(QCommandLineParser& parser, Options& options)
{
    const QCommandLineOption channel("channel",
        "CAN channel to send on, written as Veille_bus reads VEILLE_BUS_CHANNEL: virtualcan:can0, "
        "virtualcan:tcp://127.0.0.1:35470/can0, socketcan:can0. Default: VEILLE_BUS_CHANNEL when "
        "set, otherwise virtualcan:can0 (now: " + DefaultChannel() + ").",
        "plugin:interface", DefaultChannel());
    const QCommandLineOption replay("replay", "Play the can-utils log <file> instead of the boat.", "file");
    const QCommandLineOption speed("speed", "Play the log <factor> times faster (default: 1).", "factor", "1");
    const QCommandLineOption loop("loop", "Play the log again and again.");
    const QCommandLineOption strict("strict", "Refuse a log with a malformed line instead of skipping the line.");
    const QCommandLineOption flood("flood", "Send extended frames at <rate> frames per second.", "rate");
    const QCommandLineOption ids("ids",
        "Flood over <n> identifiers, from 10000000 up (default: 1).", "n", "1");
    const QCommandLineOption length("length",
        "Data bytes of each flood frame, 0 to 8: the frame's number (default: 8).", "bytes", "8");
    const QCommandLineOption count("count", "Flood <frames> frames, then stop (default: until stopped).", "frames");
    const QCommandLineOption seconds("seconds", "Flood for <s> seconds' worth of frames, then stop.", "s");
    parser.setApplicationDescription(Description);
    const QCommandLineOption help = parser.addHelpOption();
    parser.addOptions({channel, replay, speed, loop, strict, flood, ids, length, count, seconds});

    auto usage = [](const QString& message) { return Refusal{ExitUsage, message}; };
    if (!parser.parse(QCoreApplication::arguments()))
        return usage(parser.errorText());
    // QCommandLineParser::showHelp prints the help and ends the process with the given code, so
    // nothing after it runs for --help.
    if (parser.isSet(help))
        parser.showHelp(ExitDone);
    if (!parser.positionalArguments().isEmpty())
        return usage("unexpected argument '" + parser.positionalArguments().first() + "'");

    const std::optional<ChannelName> channelName = ParseChannel(parser.value(channel));
    if (!channelName)
        return usage("channel '" + parser.value(channel) + "' is not <plugin>:<interface>");
    options.channel = *channelName;

    if (parser.isSet(replay) && parser.isSet(flood))
        return usage("--replay and --flood exclude each other");
    // isSet is true only for options written on the command line, so the defaults "1" and "8" do
    // not trip these checks.
    if (!parser.isSet(replay) && (parser.isSet(speed) || parser.isSet(loop) || parser.isSet(strict)))
        return usage("--speed, --loop and --strict go with --replay");
    if (!parser.isSet(flood) &&
        (parser.isSet(ids) || parser.isSet(length) || parser.isSet(count) || parser.isSet(seconds)))
        return usage("--ids, --length, --count and --seconds go with --flood");

    if (parser.isSet(replay)) {
        double factor = 0;
        if (!ReadReal(parser.value(speed), 1e-3, MaxSpeed, factor))
            return usage("--speed '" + parser.value(speed) + "' is not a number from 0.001 to 1000");
        const QString file = parser.value(replay);
        std::vector<LogEntry> entries;
        // Each LoadResult case returns or breaks. Unreadable and Malformed carry no message,
        // because the loader was given std::cerr.
        switch (LoadLogFile(file.toStdString(), parser.isSet(strict), entries, std::cerr)) {
        case LoadResult::Unreadable:
            return Refusal{ExitNoLog, {}};
        case LoadResult::Malformed:
            return Refusal{ExitBadLog, {}};
        case LoadResult::Loaded:
            break;
        }
        // A log can load without yielding a single entry. With nothing to play this counts as a
        // bad log and exits with code 65.
        if (entries.empty())
            return Refusal{ExitBadLog, file + ": no frame to play"};
        options.source = std::make_unique<LogReplay>(std::move(entries), factor, parser.isSet(loop));
    } else if (parser.isSet(flood)) {
        double rate = 0;
        long long identifiers = 0;
        long long bytes = 0;
        if (!ReadReal(parser.value(flood), 1e-3, MaxRate, rate))
            return usage("--flood '" + parser.value(flood) + "' is not a rate from 0.001 to 1000000 frames/s");
        // The help says identifiers run from 10000000 up. FirstId plus n - 1 must not pass
        // 0x1FFFFFFF, which MaxFloodIds ensures.
        if (!ReadWhole(parser.value(ids), 1, MaxFloodIds, identifiers))
            return usage("--ids '" + parser.value(ids) + "' is not a count from 1 to " + QString::number(MaxFloodIds));
        if (!ReadWhole(parser.value(length), 0, MaxFloodLength, bytes))
            return usage("--length '" + parser.value(length) + "' is not 0 to 8");
        std::optional<int64_t> frames;
        // If neither --count nor --seconds is given, frames stays empty and the flood runs until
        // stopped.
        if (parser.isSet(count) && parser.isSet(seconds))
            return usage("--count and --seconds exclude each other");
        if (parser.isSet(count)) {
            long long value = 0;
            if (!ReadWhole(parser.value(count), 1, LLONG_MAX, value))
                return usage("--count '" + parser.value(count) + "' is not a positive whole number");
            frames = value;
        }
        if (parser.isSet(seconds)) {
            double duration = 0;
            // The frame count is the rate times the seconds, rounded half away from zero. For
            // example, a rate of 2 over 1.25 s gives 2.5, which becomes 3 frames. A rate of 0.5
            // over 0.5 s gives 0.25, which rounds to 0 and is refused.
            if (!ReadReal(parser.value(seconds), 1e-3, MaxSeconds, duration) || std::llround(rate * duration) < 1)
                return usage("--seconds '" + parser.value(seconds) + "' does not make a frame at that rate");
            frames = std::llround(rate * duration);
        }
        // Both casts are exact. identifiers is at most MaxFloodIds, which fits in uint32_t, and
        // bytes is at most 8.
        options.source =
            std::make_unique<Flood>(rate, static_cast<uint32_t>(identifiers), static_cast<uint8_t>(bytes), frames);
        options.flood = true;
    } else {
        // With neither --replay nor --flood, the default boat traffic is played.
        options.source = std::make_unique<BoatTraffic>();
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("veille-bus-sim");
    // The virtual bus plugin's chatter about its server and sockets: the simulator says itself what
    // matters.
    QLoggingCategory::setFilterRules("qt.canbus.*.info=false");

    QCommandLineParser parser;
    Options options;
    // A usage fault also gets a pointer to --help. Log and channel faults only print their
    // message, if they have one, and return their code.
    if (const std::optional<Refusal> refusal = ReadOptions(parser, options)) {
        if (!refusal->message.isEmpty())
            std::fprintf(stderr, "veille-bus-sim: %s\n", qPrintable(refusal->message));
        if (refusal->exitCode == ExitUsage)
            std::fprintf(stderr, "Try 'veille-bus-sim --help'.\n");
        return refusal->exitCode;
    }

    StopSignals stopSignals;
    // run takes the source by reference. options lives until main returns, so the source outlives
    // the event loop.
    SimulatorRun run(options.channel, *options.source, options.flood);
    QObject::connect(&stopSignals, &StopSignals::Requested, &run, &SimulatorRun::Stop);
    // Both connections are made before Start, so signals emitted once the run begins reach their
    // slots. Ended's argument becomes the code that app.exec() returns.
    QObject::connect(&run, &SimulatorRun::Ended, &app, &QCoreApplication::exit);
    run.Start();
    return app.exec();
}
