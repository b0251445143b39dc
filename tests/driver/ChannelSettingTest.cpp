/*
 * Tests channel parsing and checking, and reading the channel from the environment.
 * ParseChannelSetting splits text into plugin and interface. ChannelSettingFault returns empty
 * text for a well-formed setting and a message otherwise. ChannelSettingText reads ChannelVariable
 * and falls back to auto.
 */
#include "ChannelSetting.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct SettingCase {
    const char* text;
    const char* plugin;  // nullptr: refused
    const char* interface;
};

TEST(ChannelSetting, PluginBeforeTheFirstColonInterfaceAfterIt)
{
    const SettingCase cases[] = {
        {"socketcan:can0", "socketcan", "can0"},
        {"virtualcan:tcp://127.0.0.1:35470/can0", "virtualcan", "tcp://127.0.0.1:35470/can0"},
        {"socketcan:vcan0", "socketcan", "vcan0"},
        {"socketcan", nullptr, nullptr},
        {":can0", nullptr, nullptr},
        {"socketcan:", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const SettingCase& c : cases) {
        const std::optional<ChannelSetting> setting = ParseChannelSetting(c.text);
        if (c.plugin == nullptr) {
            EXPECT_FALSE(setting) << c.text;
            continue;
        }
        ASSERT_TRUE(setting) << c.text;
        EXPECT_EQ(setting->plugin, c.plugin);
        EXPECT_EQ(setting->interface, c.interface);
    }
}

// Only the exact word auto is accepted, so "Auto" is refused. The shape plugin:interface must also
// name a known kind, which is why peak:can0 is refused.
TEST(ChannelSetting, AutoOrAKnownKindWithItsInterface)
{
    const struct {
        const char* text;
        bool wellFormed;
    } cases[] = {
        {"auto", true},
        {"socketcan:can0", true},
        {"socketcand:auto", true},
        {"slcan:/dev/ttyACM0@115200", true},
        {"Auto", false},
        {"can0", false},
        {"socketcan:", false},
        {"", false},
        {"peak:can0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChannelSettingFault(c.text).empty(), c.wellFormed) << c.text;
    // For an unknown kind, the message includes the list of known kinds.
    EXPECT_NE(ChannelSettingFault("peak:can0").find(KnownChannelKinds()), std::string::npos);
}

TEST(ChannelSetting, EnvironmentGivesTheChannelAndAutoWithout)
{
    unsetenv(ChannelVariable);
    EXPECT_EQ(ChannelSettingText(), "auto");
    // An empty variable counts the same as an unset one.
    setenv(ChannelVariable, "", 1);
    EXPECT_EQ(ChannelSettingText(), "auto");

    setenv(ChannelVariable, "virtualcan:can1", 1);
    std::optional<ChannelSetting> setting = ParseChannelSetting(ChannelSettingText());
    ASSERT_TRUE(setting);
    EXPECT_EQ(setting->plugin, "virtualcan");
    EXPECT_EQ(setting->interface, "can1");
    // Cleared so other tests see no channel.
    unsetenv(ChannelVariable);
}

}  // namespace
