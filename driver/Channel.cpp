#include "Channel.h"

#include "BitTiming.h"
#include "ChannelSetting.h"
#include "ClassicFrame.h"

#include <array>
#include <cstdio>

Channel TheChannel;

Channel::~Channel()
{
    Shutdown();
}

DriverStatus Channel::Open(uint16_t bitTiming, int msgType)
{
    const uint32_t bitRate = BitRateFromBitTiming(bitTiming);
    if (bitRate == 0 || (msgType != InitStandardFrames && msgType != InitExtendedFrames))
        return ILLPARAMVAL;
    std::lock_guard lock(calls_);
    if (open_ != nullptr)
        return HWINUSE;
    const std::string text(ChannelSettingText());
    const std::optional<ChannelSetting> setting = ParseChannelSetting(text);
    if (!setting) {
        std::fprintf(stderr, "libpcan_usb: malformed channel '%s' in %s: not <plugin>:<interface>; known: %s\n",
                     text.c_str(), ChannelVariable, KnownPlugins().c_str());
        return ILLHW;
    }
    Link* link = LinkFor(setting->plugin);
    if (link == nullptr) {
        std::fprintf(stderr, "libpcan_usb: unknown channel '%s'; known: %s\n", text.c_str(), KnownPlugins().c_str());
        return NOVXD;
    }

    queue_.Open();  // before the link, which may receive while it comes up
    const DriverStatus status =
        link->Open(setting->interface, bitTiming, bitRate, msgType == InitStandardFrames);
    if (status != 0) {
        queue_.Close();
        return status;
    }
    open_ = link;
    return 0;
}

DriverStatus Channel::Close()
{
    std::lock_guard lock(calls_);
    if (open_ == nullptr)
        return ILLCLIENT;
    open_->Close();
    open_ = nullptr;
    queue_.Close();
    return 0;
}

DriverStatus Channel::Write(const CanMsg& message)
{
    if (!IsClassicFrame(message))
        return ILLPARAMVAL;
    std::lock_guard lock(calls_);
    if (open_ == nullptr)
        return ILLCLIENT;
    return open_->Write(message);
}

void Channel::Shutdown()
{
    std::lock_guard lock(calls_);
    if (open_ != nullptr)
        open_->Close();
    open_ = nullptr;
    queue_.Close();
    virtualCan_.Shutdown();
}

auto Channel::Links()
{
    return std::to_array<NamedLink>(
        {{"socketcan", &socketCan_}, {"virtualcan", &virtualCan_}, {"slcan", &slcan_}, {"ydraw", &ydRaw_}});
}

Link* Channel::LinkFor(const std::string& plugin)
{
    for (const NamedLink& named : Links()) {
        if (plugin == named.plugin)
            return named.link;
    }
    return nullptr;
}

std::string Channel::KnownPlugins()
{
    std::string known;
    for (const NamedLink& named : Links())
        known += (known.empty() ? "" : ", ") + std::string(named.plugin);
    return known;
}
