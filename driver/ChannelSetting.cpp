#include "ChannelSetting.h"

#include <QtGlobal>

std::optional<ChannelSetting> ParseChannelSetting(const QString& text)
{
    const qsizetype colon = text.indexOf(u':');
    if (colon <= 0 || colon == text.size() - 1)
        return std::nullopt;
    return ChannelSetting{text.left(colon), text.mid(colon + 1)};
}

std::optional<ChannelSetting> ChannelSettingFromEnvironment()
{
    const QString text = qEnvironmentVariable(ChannelVariable);
    return ParseChannelSetting(text.isEmpty() ? QString::fromLatin1(DefaultChannel) : text);
}
