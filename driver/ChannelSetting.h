// The driver's own setting: which QtSerialBus plugin and interface the channel opens.
#pragma once

#include <QString>

#include <optional>

inline constexpr const char* ChannelVariable = "VEILLE_BUS_CHANNEL";
inline constexpr const char* DefaultChannel = "socketcan:can0";

struct ChannelSetting {
    QString plugin;
    QString interface;
};

// "<plugin>:<interface>", split at the first colon; the interface may hold colons of its own
// (a virtualcan URL). Empty when either part is missing.
std::optional<ChannelSetting> ParseChannelSetting(const QString& text);

// The setting from the environment, or DefaultChannel when the variable is unset or empty.
std::optional<ChannelSetting> ChannelSettingFromEnvironment();
