/*
 * Parses and checks the channel setting taken from the environment: ChannelSettingText gives the
 * text, ChannelSettingFault judges it with ParseChannelSetting against ChannelKinds, and
 * KnownChannelKinds lists those kinds for its message.
 */
#include "ChannelSetting.h"

#include <algorithm>
#include <cstdlib>

std::optional<ChannelSetting> ParseChannelSetting(std::string_view text)
{
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon == text.size() - 1)
        return std::nullopt;
    return ChannelSetting{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

std::string ChannelSettingFault(std::string_view text)
{
    if (text == AutoChannel)
        return {};
    const std::optional<ChannelSetting> setting = ParseChannelSetting(text);
    if (!setting)
        return "is neither auto nor <plugin>:<interface>";
    if (std::find(ChannelKinds.begin(), ChannelKinds.end(), setting->plugin) == ChannelKinds.end())
        return "names no known kind of channel: " + KnownChannelKinds();
    return {};
}

std::string KnownChannelKinds()
{
    std::string known;
    for (const std::string_view kind : ChannelKinds)
        known += (known.empty() ? "" : ", ") + std::string(kind);
    return known;
}

std::string_view ChannelSettingText()
{
    const char* text = std::getenv(ChannelVariable);
    return text == nullptr || *text == '\0' ? DefaultChannel : text;
}
