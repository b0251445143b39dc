#include "Channel.h"

#include "BitTiming.h"
#include "ChannelSetting.h"
#include "ClassicFrame.h"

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
    const std::optional<ChannelSetting> setting = ChannelSettingFromEnvironment();
    if (!setting)
        return ILLHW;
    Link* link = LinkFor(setting->plugin);
    if (link == nullptr)
        return NOVXD;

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

Link* Channel::LinkFor(const std::string& plugin)
{
    if (plugin == "socketcan")
        return &socketCan_;
    if (plugin == "virtualcan")
        return &virtualCan_;
    if (plugin == "slcan")
        return &slcan_;
    return nullptr;
}
