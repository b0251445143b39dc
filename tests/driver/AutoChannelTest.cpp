// The channel auto through the library as the program loads it: what CAN_Init finds in a fake
// /sys tree, says on standard error and opens.
#include "DriverHarness.h"
#include "FakeSys.h"
#include "PluggedAdapters.h"
#include "StandardError.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct AutoCase {
    const char* name;
    void (*plug)(FakeSys&);
    std::optional<DriverStatus> status;  // none: the named link's, which this machine decides
    const char* said;  // the start of the first line on standard error, after "libpcan_usb: "
    const char* then;  // in the lines after it, or null
};

TEST(AutoChannel, OpensTheOneAdapterPluggedInAndNoneOfSeveral)
{
    const AutoCase cases[] = {
        {"nothing", [](FakeSys&) {}, ILLHW, "auto: no adapter found: no SocketCAN interface is up", nullptr},
        {"several",
         [](FakeSys& sys) {
             sys.AddCan("can0", true);
             sys.AddUsbSerial("ttyUSB0", "0403", "d9aa");
         },
         ILLHW, "auto: 2 adapters are plugged in: name the one to read, socketcan:can0, actisense:/dev/ttyUSB0",
         nullptr},
        // One that the fake tree has and the machine has not: named, then opened as if named.
        {"one interface", [](FakeSys& sys) { sys.AddCan("vbus9", true); }, std::nullopt,
         "auto: socketcan:vbus9, SocketCAN interface, up", "socketcan"},
        {"one adapter", [](FakeSys& sys) { sys.AddUsbSerial("ttyACM9", "ad50", "60c4"); }, ILLHW,
         "auto: slcan:/dev/ttyACM9, CANable or CANtact", "/dev/ttyACM9"},
    };
    LoadedDriver driver;
    ASSERT_TRUE(driver.bound);
    SetDriverChannel(QStringLiteral("auto"));
    for (const AutoCase& c : cases) {
        FakeSys sys;
        c.plug(sys);
        qputenv(SysRootVariable, QByteArray::fromStdString(sys.Root()));
        StandardError standardError;
        const DriverStatus status = DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames);
        EXPECT_EQ(status, c.status.value_or(status)) << c.name;
        EXPECT_NE(status, 0u) << c.name;
        const QStringList lines = standardError.Text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty()) << c.name;
        EXPECT_TRUE(lines.first().startsWith(QStringLiteral("libpcan_usb: ") + QLatin1String(c.said)))
            << c.name << ": " << lines.first().toStdString();
        if (c.then == nullptr)
            EXPECT_EQ(lines.size(), 1) << c.name;
        else
            EXPECT_TRUE(lines.size() > 1 && lines[1].contains(QLatin1String(c.then))) << c.name << ": "
                                                                                         << lines.join('|').toStdString();
    }
    qunsetenv(SysRootVariable);
}

}  // namespace
