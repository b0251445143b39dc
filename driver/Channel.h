// The driver's one CAN channel: the entry points' checks, the receive queue and the link that
// the channel setting names. Reads and status take only the queue's lock.
#pragma once

#include "ActisenseLink.h"
#include "IkonvertLink.h"
#include "N2kAsciiLink.h"
#include "MxpgnLink.h"
#include "PcdinLink.h"
#include "CandumpLink.h"
#include "ChannelSetting.h"
#include "ReceiveQueue.h"
#include "Recording.h"
#include "SlcanLink.h"
#include "SocketCanLink.h"
#include "SocketcandLink.h"
#include "VirtualCanLink.h"
#include "YdRawLink.h"

#include <array>
#include <mutex>

// The message-type argument of CAN_Init that receives standard frames only; InitExtendedFrames
// receives both kinds.
inline constexpr int InitStandardFrames = 0;

class Channel {
public:
    ~Channel();

    DriverStatus Open(uint16_t bitTiming, int msgType);
    DriverStatus Close();
    DriverStatus Write(const CanMsg& message);
    DriverStatus Read(CanMsg& message) { return queue_.Read(&message); }
    DriverStatus Status() const { return queue_.Status(); }

    // Closes the channel if open and stops the links' threads and the bus this driver serves:
    // when the library is unloaded.
    void Shutdown();

private:
    // Each link in the order of ChannelKinds, the names that a channel setting gives them.
    std::array<Link*, ChannelKinds.size()> Links();
    Link* LinkFor(const std::string& plugin);
    // The setting that `auto` stands for, when exactly one adapter is plugged in; otherwise the
    // status, its line said.
    DriverStatus FindPluggedAdapter(std::string& setting);

    std::mutex calls_;  // one Open, Close, Write or Shutdown at a time
    Recording recording_;  // declared before the queue, which holds it while open
    ReceiveQueue queue_;
    SocketCanLink socketCan_{queue_};
    VirtualCanLink virtualCan_{queue_};
    SlcanLink slcan_{queue_};
    YdRawLink ydRaw_{queue_};
    ActisenseLink actisense_{queue_};
    IkonvertLink ikonvert_{queue_};
    N2kAsciiLink n2kAscii_{queue_};
    MxpgnLink mxpgn_{queue_};
    PcdinLink pcdin_{queue_};
    CandumpLink candump_{queue_};
    SocketcandLink socketcand_{queue_};
    Link* open_ = nullptr;
};

extern Channel TheChannel;
