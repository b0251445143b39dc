// LoadDriver, BindDriver and ReleaseDriver against the library beside this executable. The
// same test is built once for each library put there: the driver, a variant that lacks one
// entry point (MISSING_ENTRY_POINT), or none at all (NO_LIBRARY). It runs in a directory that
// holds the real driver, which must not be found there.
#include "CanDriver.h"
#include "DriverLoading.h"
#include "FormControls.h"
#include "MessageBox.h"
#include "RecordedBoxes.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const InitialCaption = "Veille bus";

class WindowStandIn : public PanelTexts, public CaptionText {
public:
    void SetPanelText(int panel, const char* text) override
    {
        panels.at(panel) = text;
        ++writes;
    }
    bool PanelPainted(int) const override { return true; }
    void SetCaption(const char* text) override
    {
        caption = text;
        ++writes;
    }

    std::vector<std::string> panels = std::vector<std::string>(3);
    std::string caption = InitialCaption;
    int writes = 0;
};

struct SlotView {
    const char* name;
    bool filled;
};

std::vector<SlotView> Slots()
{
    return {
        {"CAN_Init", DriverBinding.CAN_Init != nullptr},
        {"CAN_Close", DriverBinding.CAN_Close != nullptr},
        {"CAN_Status", DriverBinding.CAN_Status != nullptr},
        {"CAN_Write", DriverBinding.CAN_Write != nullptr},
        {"CAN_Read", DriverBinding.CAN_Read != nullptr},
        {"CAN_VersionInfo", DriverBinding.CAN_VersionInfo != nullptr},
    };
}

class DriverLoading : public testing::Test {
protected:
    void SetUp() override
    {
        DriverBinding = {};
        ShownBoxes.clear();
        StatusLine = &window;
        FormCaption = &window;
        previousHandler = SetMessageBoxHandler(&RecordBox);
    }
    void TearDown() override
    {
        ReleaseDriver();
        SetMessageBoxHandler(previousHandler);
        StatusLine = nullptr;
        FormCaption = nullptr;
    }

    WindowStandIn window;
    MessageBoxHandler previousHandler = nullptr;
};

#ifdef NO_LIBRARY

TEST_F(DriverLoading, MissingLibraryShowsOneBoxAndLeavesEverythingEmpty)
{
    LoadDriver();
    ASSERT_EQ(ShownBoxes.size(), 1u);
    EXPECT_EQ(ShownBoxes[0].text, "impossible de charger la DLL");
    EXPECT_EQ(ShownBoxes[0].caption, "erreur");
    EXPECT_EQ(ShownBoxes[0].type, MB_OK | MB_ICONERROR);
    EXPECT_EQ(window.writes, 0);
    EXPECT_EQ(window.caption, InitialCaption);
    EXPECT_EQ(DriverBinding.Handle, nullptr);
    for (const SlotView& slot : Slots())
        EXPECT_FALSE(slot.filled) << slot.name;

    ReleaseDriver();  // after a failed load: frees nothing, changes nothing
    EXPECT_EQ(DriverBinding.Handle, nullptr);
    EXPECT_EQ(window.writes, 0);
    EXPECT_EQ(ShownBoxes.size(), 1u);
}

#else

const char* const BoundCaption = "Analyse des trames envoy\xe9" "es par le pilote";

std::string HexOf(void* handle)
{
    char digits[32];
    char* end = std::to_chars(digits, digits + sizeof digits, reinterpret_cast<uintptr_t>(handle), 16).ptr;
    return "0x" + std::string(digits, end);
}

TEST_F(DriverLoading, BindsInOrderUpToTheFirstMissingEntryPointAndReportsIt)
{
    const std::string missing = MISSING_ENTRY_POINT;
    LoadDriver();
    EXPECT_TRUE(ShownBoxes.empty());
    ASSERT_NE(DriverBinding.Handle, nullptr);
    EXPECT_EQ(window.panels[1], HexOf(DriverBinding.Handle));
    EXPECT_EQ(window.panels[0], "");
    EXPECT_EQ(window.panels[2], missing.empty() ? "DLL OK" : "");
    EXPECT_EQ(window.caption, missing.empty() ? BoundCaption : InitialCaption);

    bool beforeMissing = true;
    for (const SlotView& slot : Slots()) {
        if (slot.name == missing)
            beforeMissing = false;
        EXPECT_EQ(slot.filled, beforeMissing) << slot.name;
    }
    EXPECT_EQ(BindDriver(DriverBinding.Handle), missing.empty());
    EXPECT_FALSE(BindDriver(nullptr));
}

// Whatever the binding's outcome, the bound entry points serve: a library that lacks only
// CAN_VersionInfo opens, reads and closes; one that lacks CAN_Status opens and closes.
TEST_F(DriverLoading, TheBoundEntryPointsServe)
{
    LoadDriver();
    ASSERT_NE(DriverBinding.CAN_Init, nullptr);
    ASSERT_NE(DriverBinding.CAN_Close, nullptr);
    // The driver needs no Qt application object of its host.
    QTcpServer port;  // a loopback port free for the driver's own virtual bus
    ASSERT_TRUE(port.listen(QHostAddress::LocalHost, 0));
    const std::string channel =
        "virtualcan:tcp://127.0.0.1:" + std::to_string(port.serverPort()) + "/can0";
    port.close();
    setenv("VEILLE_BUS_CHANNEL", channel.c_str(), 1);
    EXPECT_EQ(DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames), 0u);
    if (DriverBinding.CAN_Read != nullptr) {
        CanMsg message;
        EXPECT_EQ(DriverBinding.CAN_Read(&message), QRCVEMPTY);
    }
    EXPECT_EQ(DriverBinding.CAN_Close(), 0u);
}

TEST_F(DriverLoading, LoadsOnceAndReleaseEmptiesHandleAndSlots)
{
    LoadDriver();
    void* const handle = DriverBinding.Handle;
    const int writes = window.writes;
    LoadDriver();
    EXPECT_EQ(DriverBinding.Handle, handle);
    EXPECT_EQ(window.writes, writes) << "the second call does nothing";

    ReleaseDriver();
    EXPECT_EQ(DriverBinding.Handle, nullptr);
    for (const SlotView& slot : Slots())
        EXPECT_FALSE(slot.filled) << slot.name;
    EXPECT_EQ(window.writes, writes) << "releasing shows nothing";
}

#endif

}  // namespace
