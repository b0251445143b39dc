#include "ChannelSetting.h"

#include <cstdlib>

std::optional<ChannelSetting> ParseChannelSetting(std::string_view text)
{
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon == text.size() - 1)
        return std::nullopt;
    return ChannelSetting{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

std::string_view ChannelSettingText()
{
    const char* text = std::getenv(ChannelVariable);
    return text == nullptr || *text == '\0' ? DefaultChannel : text;
}
