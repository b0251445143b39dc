// The VM's command-line tools as the tests' far end: can-utils on the CAN interfaces and
// iproute2's ip, each run to its end; and the frames of both kinds that the tests send.
#pragma once

#include "CanLog.h"
#include "DriverHarness.h"
#include "ReadLog.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

// Runs a command to its end; true when it ended with status 0.
inline bool RunToEnd(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(BusTimeoutMs);
    if (output != nullptr)
        *output = process.readAll();
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A shell command line, as a user types it.
inline bool Shell(const QString& commandLine, QByteArray* output = nullptr)
{
    return RunToEnd(QStringLiteral("bash"), {QStringLiteral("-c"), commandLine}, output);
}

// cansend delivers its frame to every socket on the interface (or on the bus) before it ends.
inline bool CanSend(const QString& interface, const char* frame)
{
    return RunToEnd(QStringLiteral("cansend"), {interface, QString::fromLatin1(frame)});
}

// What `ip -details link show` says of the interface, on one line.
inline QString LinkDetails(const QString& interface)
{
    QByteArray output;
    RunToEnd(QStringLiteral("ip"), {QStringLiteral("-details"), QStringLiteral("link"), QStringLiteral("show"),
                                    interface},
             &output);
    return QString::fromLatin1(output).simplified();
}

// The frames of a candump log, written to `paced` re-stamped a millisecond apart for canplayer:
// the sample captures' own bursts were taken through a serial adapter, closer together than a
// bus carries frames, and the VM's emulated bus delivers them as fast as they come.
inline std::vector<LogEntry> PacedCapture(const QString& log, const QString& paced)
{
    std::ostringstream errors;
    std::vector<LogEntry> entries = ReadLogFile(log.toStdString(), false, errors).entries;
    Shell(QStringLiteral("awk '/^[(]/ { printf \"(%.6f) %s %s\\n\", n++ / 1000, $2, $3 }' %1 > %2").arg(log, paced));
    return entries;
}

struct SentCase {
    const char* frame;  // as cansend takes it
    uint32_t id;
    uint8_t msgType;
    uint8_t len;
    const char* data;
};

inline const SentCase FramesOfBothKinds[] = {
    {"09F11200#00107A00000000FF", 0x09F11200, MsgTypeExtended, 8, "\x00\x10\x7a\x00\x00\x00\x00\xff"},
    {"1FFFFFFE#01", 0x1FFFFFFE, MsgTypeExtended, 1, "\x01"},
    {"00000005#", 0x5, MsgTypeExtended, 0, ""},
    {"7FF#0102030405060708", 0x7FF, MsgTypeStandard, 8, "\x01\x02\x03\x04\x05\x06\x07\x08"},
    {"123#R", 0x123, MsgTypeStandard | MsgTypeRemote, 0, ""},
    {"18EEFF00#R", 0x18EEFF00, MsgTypeExtended | MsgTypeRemote, 0, ""},
};

// Sends FramesOfBothKinds on `interface` and reads them back through the driver, exactly.
inline void ExpectFramesOfBothKindsArrive(const QString& interface)
{
    for (const SentCase& c : FramesOfBothKinds)
        ASSERT_TRUE(CanSend(interface, c.frame)) << c.frame;
    const std::vector<CanMsg> read = ReadFrames(std::size(FramesOfBothKinds));
    ASSERT_EQ(read.size(), std::size(FramesOfBothKinds));
    for (size_t i = 0; i < read.size(); ++i) {
        const SentCase& c = FramesOfBothKinds[i];
        EXPECT_EQ(read[i].Id, c.id) << c.frame;
        EXPECT_EQ(read[i].MsgType, c.msgType) << c.frame;
        ASSERT_EQ(read[i].Len, c.len) << c.frame;
        EXPECT_EQ(std::memcmp(read[i].Data, c.data, c.len), 0) << c.frame;
    }
}
