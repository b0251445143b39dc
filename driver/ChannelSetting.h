// The driver's own setting: which kind of link and which interface the channel opens.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* ChannelVariable = "VEILLE_BUS_CHANNEL";
// The adapter that is plugged in, when there is exactly one (PluggedAdapters.h).
inline constexpr std::string_view AutoChannel = "auto";
inline constexpr std::string_view DefaultChannel = AutoChannel;

// The kinds of link a setting may name, in the order the driver lists them.
inline constexpr std::array<std::string_view, 11> ChannelKinds = {
    "socketcan", "virtualcan", "slcan", "ydraw", "actisense", "ikonvert",
    "n2kascii", "mxpgn", "pcdin", "candump", "socketcand"};

struct ChannelSetting {
    std::string plugin;
    std::string interface;
};

// "<plugin>:<interface>", split at the first colon; the interface may hold colons of its own
// (a virtualcan URL). Empty when either part is missing.
std::optional<ChannelSetting> ParseChannelSetting(std::string_view text);

// What is wrong with `text` as a setting, said as the end of a sentence ("is not ..."); empty
// for auto and for "<plugin>:<interface>" of a known kind.
std::string ChannelSettingFault(std::string_view text);

// ChannelKinds as a line shows them: "socketcan, virtualcan, ...".
std::string KnownChannelKinds();

// The setting's text: the variable's, or DefaultChannel when it is unset or empty.
std::string_view ChannelSettingText();
