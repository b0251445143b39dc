// The driver's own setting: which kind of link and which interface the channel opens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* ChannelVariable = "VEILLE_BUS_CHANNEL";
inline constexpr const char* DefaultChannel = "socketcan:can0";

struct ChannelSetting {
    std::string plugin;
    std::string interface;
};

// "<plugin>:<interface>", split at the first colon; the interface may hold colons of its own
// (a virtualcan URL). Empty when either part is missing.
std::optional<ChannelSetting> ParseChannelSetting(std::string_view text);

// The setting's text: the variable's, or DefaultChannel when it is unset or empty.
std::string_view ChannelSettingText();
