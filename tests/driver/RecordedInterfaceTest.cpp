#include "Recording.h"

#include <gtest/gtest.h>

namespace {

// The interface a recording's lines name, which canplayer maps onto a bus of its own: the
// channel's own name where it has one (a socketcand server's remote bus among them), the name
// slcand would give a serial adapter, and the kind of a gateway or server, whose setting holds no
// name that a line may carry.
TEST(RecordedInterface, TheChannelsOwnNameOrItsKind)
{
    const struct {
        const char* plugin;
        const char* interface;
        const char* recorded;
    } cases[] = {
        {"socketcan", "can0", "can0"},
        {"socketcan", "vcan0", "vcan0"},
        {"virtualcan", "can1", "can1"},
        {"virtualcan", "tcp://127.0.0.1:35470/can0", "can0"},
        {"slcan", "/dev/ttyACM0@3000000", "slcan0"},
        {"ydraw", "tcp://192.168.4.1:1457", "ydraw"},
        {"ydraw", "udp://:1456", "ydraw"},
        {"actisense", "/dev/ttyUSB0", "actisense"},
        {"ikonvert", "tcp://navlink2:2000", "ikonvert"},
        {"n2kascii", "tcp://gateway:1457", "n2kascii"},
        {"mxpgn", "/dev/ttyUSB1", "mxpgn"},
        {"candump", "tcp://sensesp.local", "candump"},
        {"socketcand", "tcp://chart-table.local:29536/can1", "can1"},
        {"socketcand", "auto", "socketcand"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordedInterface(c.plugin, c.interface), c.recorded) << c.plugin << ':' << c.interface;
}

}  // namespace
