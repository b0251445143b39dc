#include "Channel.h"

#include "BitTiming.h"
#include "ChannelSetting.h"
#include "ClassicFrame.h"
#include "ErrorLine.h"
#include "PluggedAdapters.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

Channel TheChannel;

Channel::~Channel()
{
    Shutdown();
}

DriverStatus Channel::Open(uint16_t bitTiming, int msgType)
{
    const uint32_t bitRate = BitRateFromBitTiming(bitTiming);
    if (bitRate == 0) {
        char timing[8];
        std::snprintf(timing, sizeof timing, "%04X", unsigned(bitTiming));
        SayOnStandardError(std::string("bit timing 0x") + timing + " gives no valid bit rate");
        return ILLPARAMVAL;
    }
    if (msgType != InitStandardFrames && msgType != InitExtendedFrames) {
        SayOnStandardError("message type " + std::to_string(msgType) +
                           " is neither 0 (standard frames) nor 1 (standard and extended)");
        return ILLPARAMVAL;
    }
    std::lock_guard lock(calls_);
    if (open_ != nullptr) {
        SayOnStandardError("the channel is already open: CAN_Close it first");
        return HWINUSE;
    }
    std::string text(ChannelSettingText());
    if (text == AutoChannel) {
        if (const DriverStatus found = FindPluggedAdapter(text); found != 0)
            return found;
    }
    const std::optional<ChannelSetting> setting = ParseChannelSetting(text);
    if (!setting) {
        SayOnStandardError("malformed channel '" + text + "' in " + ChannelVariable +
                           ": not <plugin>:<interface>; known: " + KnownChannelKinds());
        return ILLHW;
    }
    Link* link = LinkFor(setting->plugin);
    if (link == nullptr) {
        SayOnStandardError("unknown channel '" + text + "'; known: " + KnownChannelKinds());
        return NOVXD;
    }

    // The recording and the queue before the link, which may receive while it comes up.
    std::string unrecorded;
    const bool recorded =
        recording_.StartAsAsked(RecordedInterface(setting->plugin, setting->interface), unrecorded);
    queue_.Open(recorded ? &recording_ : nullptr);
    const DriverStatus status =
        link->Open(setting->interface, bitTiming, bitRate, msgType == InitStandardFrames);
    if (status != 0) {
        queue_.Close();
        recording_.Stop();
        return status;
    }
    if (!unrecorded.empty())
        SayOnStandardError(unrecorded);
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
    recording_.Stop();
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
    recording_.Stop();
    virtualCan_.Shutdown();
}

std::array<Link*, ChannelKinds.size()> Channel::Links()
{
    return {&socketCan_, &virtualCan_, &slcan_, &ydRaw_, &actisense_, &ikonvert_, &n2kAscii_, &mxpgn_,
            &pcdin_, &candump_, &socketcand_};
}

Link* Channel::LinkFor(const std::string& plugin)
{
    const auto kind = std::find(ChannelKinds.begin(), ChannelKinds.end(), plugin);
    return kind == ChannelKinds.end() ? nullptr : Links()[kind - ChannelKinds.begin()];
}

DriverStatus Channel::FindPluggedAdapter(std::string& setting)
{
    const std::vector<PluggedAdapter> found = FindPluggedAdapters();
    if (found.empty()) {
        SayOnStandardError(NothingPluggedLine());
        return ILLHW;
    }
    if (found.size() > 1) {
        SayOnStandardError(SeveralPluggedLine(found));
        return ILLHW;
    }
    SayOnStandardError("auto: " + found.front().setting + ", " + found.front().what);
    setting = found.front().setting;
    return 0;
}
