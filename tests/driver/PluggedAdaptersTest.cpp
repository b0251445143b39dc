/*
 * Tests that FindPluggedAdapters, run on a FakeSys tree, turns CAN interfaces that are up, and USB
 * serial adapters matched by vendor id, product id and sometimes product name, into settings such
 * as "socketcan:can0" or "slcan:/dev/ttyACM0", each with a description. It also checks the wording
 * of NothingPluggedLine and SeveralPluggedLine. The last test checks that KnownUsbAdapters holds
 * exactly the ids in the udev rules file.
 */
#include "FakeSys.h"
#include "PluggedAdapters.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <tuple>

namespace {

// Joins the settings with single spaces and no leading space, so an empty list gives "", which is
// what every case that finds nothing expects.
std::string Settings(const std::vector<PluggedAdapter>& found)
{
    std::string settings;
    for (const PluggedAdapter& one : found)
        settings += (settings.empty() ? "" : " ") + one.setting;
    return settings;
}

struct PluggedCase {
    const char* name;
    void (*plug)(FakeSys&);
    const char* settings;  // what auto finds, in its order
    // nullptr skips the description check.
    const char* what;      // found in the first one's description
};

TEST(PluggedAdapters, CanInterfacesThatAreUpThenKnownUsbSerialAdaptersEachAsItsSetting)
{
    // Five cases expect nothing: a board serial port, a network card, a CAN interface that is
    // down, Microchip's ids under another product name, and FTDI's shared ids.
    const PluggedCase cases[] = {
        {"nothing", [](FakeSys&) {}, "", nullptr},
        {"a board's serial port and a network card",
         [](FakeSys& sys) {
             sys.AddBoardSerial("ttyS0");
             sys.AddInterface("eth0", 1, true);
         },
         "", nullptr},
        {"a CAN interface down", [](FakeSys& sys) { sys.AddCan("can0", false); }, "", nullptr},
        {"vcan0 up", [](FakeSys& sys) { sys.AddCan("vcan0", true); }, "socketcan:vcan0", "SocketCAN interface, up"},
        {"a USB controller up", [](FakeSys& sys) { sys.AddCan("can0", true, "gs_usb"); }, "socketcan:can0",
         "up, driver gs_usb"},
        {"a controller without its carrier", [](FakeSys& sys) { sys.AddCan("can0", true, "peak_usb", "down"); },
         "socketcan:can0", "up, carrier off, driver peak_usb"},
        {"CANable", [](FakeSys& sys) { sys.AddUsbSerial("ttyACM0", "ad50", "60c4", "CANable"); },
         "slcan:/dev/ttyACM0", "CANable or CANtact, slcan firmware, USB ad50:60c4 \"CANable\""},
        {"CANable 2.0", [](FakeSys& sys) { sys.AddUsbSerial("ttyACM1", "16d0", "117e"); }, "slcan:/dev/ttyACM1",
         "CANable 2.0"},
        {"USBtin", [](FakeSys& sys) { sys.AddUsbSerial("ttyACM0", "04d8", "000a", "USBtin"); },
         "slcan:/dev/ttyACM0", "USBtin"},
        {"Microchip's CDC demonstration, not a USBtin",
         [](FakeSys& sys) { sys.AddUsbSerial("ttyACM0", "04d8", "000a", "CDC RS-232 Emulation Demo"); }, "",
         nullptr},
        {"LAWICEL CANUSB at its line speed", [](FakeSys& sys) { sys.AddUsbSerial("ttyUSB0", "0403", "ffa8"); },
         "slcan:/dev/ttyUSB0@3000000", "LAWICEL CANUSB"},
        {"NGT-1", [](FakeSys& sys) { sys.AddUsbSerial("ttyUSB0", "0403", "d9aa", "NGT-1"); },
         "actisense:/dev/ttyUSB0", "Actisense NGT-1"},
        {"NGX-1", [](FakeSys& sys) { sys.AddUsbSerial("ttyUSB2", "0403", "d9ae"); }, "actisense:/dev/ttyUSB2",
         "Actisense NGX-1"},
        {"FTDI's own ids, shared by many", [](FakeSys& sys) { sys.AddUsbSerial("ttyUSB0", "0403", "6001"); }, "",
         nullptr},
        {"several of each kind, in order",
         [](FakeSys& sys) {
             // Added out of order on purpose: can1 comes before can0, can2 is down and ttyUSB0
             // carries FTDI's shared ids, so the expected string shows sorting within CAN
             // interfaces, CAN before serial adapters, and both skipped.
             sys.AddUsbSerial("ttyUSB1", "0403", "d9aa");
             sys.AddCan("can1", true);
             sys.AddUsbSerial("ttyACM0", "ad50", "60c4");
             sys.AddCan("can2", false);
             sys.AddCan("can0", true);
             sys.AddUsbSerial("ttyUSB0", "0403", "6001");
         },
         "socketcan:can0 socketcan:can1 slcan:/dev/ttyACM0 actisense:/dev/ttyUSB1", "SocketCAN"},
    };
    for (const PluggedCase& c : cases) {
        FakeSys sys;
        c.plug(sys);
        const std::vector<PluggedAdapter> found = FindPluggedAdapters(sys.Root());
        EXPECT_EQ(Settings(found), c.settings) << c.name;
        // Only the first adapter's description is searched, and only as a substring. An empty
        // result with a non-null what has already failed the settings check above.
        if (c.what != nullptr && !found.empty())
            EXPECT_NE(found.front().what.find(c.what), std::string::npos) << c.name << ": " << found.front().what;
    }
}

TEST(PluggedAdapters, NoSysTreeIsNothingPlugged)
{
    // A sys root that does not exist gives an empty list, not a failure.
    EXPECT_TRUE(FindPluggedAdapters("/nonexistent/sys").empty());
}

TEST(PluggedAdapters, LinesSayWhatWasLookedForAndListEachReadySetting)
{
    const std::string nothing = NothingPluggedLine();
    for (const char* said : {"SocketCAN interface", "Actisense NGT-1", "LAWICEL CANUSB", "--channel"})
        EXPECT_NE(nothing.find(said), std::string::npos) << said;
    // The count comes first, then the settings comma-separated in the given order. The
    // descriptions "a" and "b" are not in the line.
    EXPECT_EQ(SeveralPluggedLine({{"socketcan:can0", "a"}, {"slcan:/dev/ttyACM0", "b"}}),
              "auto: 2 adapters are plugged in: name the one to read, socketcan:can0, slcan:/dev/ttyACM0");
}

// The adapters auto knows are exactly those whose ids the udev rule keeps ModemManager off.
TEST(PluggedAdapters, KnowsTheDevicesOfTheUdevRule)
{
    std::ifstream rules(UDEV_RULES);
    ASSERT_TRUE(rules) << UDEV_RULES;
    // Groups 1 and 2 take four lowercase hex digits each. Group 4 is the optional product name,
    // which is an empty string when absent, matching a null productName mapped to "".
    const std::regex ids(R"re(ATTRS\{idVendor\}=="([0-9a-f]{4})", ATTRS\{idProduct\}=="([0-9a-f]{4})"(, ATTRS\{product\}=="([^"]*)")?)re");
    std::set<std::tuple<std::string, std::string, std::string>> ruled;
    for (std::string line; std::getline(rules, line);) {
        std::smatch match;
        // Commented-out rules are skipped, and only the first match on each line counts.
        if (!line.starts_with('#') && std::regex_search(line, match, ids))
            ruled.insert({match[1], match[2], match[4]});
    }
    std::set<std::tuple<std::string, std::string, std::string>> known;
    for (const KnownUsbAdapter& adapter : KnownUsbAdapters())
        known.insert({adapter.vendorId, adapter.productId, adapter.productName ? adapter.productName : ""});
    // Keeps a rules file that no line matches from passing just because both sets are empty.
    EXPECT_FALSE(ruled.empty());
    // A set comparison ignores order and duplicates, so any id present on only one side fails.
    EXPECT_EQ(known, ruled);
}

}  // namespace
