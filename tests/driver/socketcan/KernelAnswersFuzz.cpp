// What the driver reads from the kernel, from arbitrary bytes: route netlink answers about an
// interface (and the plan CAN_Init makes of them, with its line for the user), news of the links'
// changes and answers about their statistics, acknowledgements,
// the ancillary data of a received frame, and the frame itself, error frame or not. The first
// byte chooses which; two more give CAN_Init's bit timing.
#include "InterfaceAnswer.h"
#include "InterfacePlan.h"
#include "SocketCanFrames.h"
#include "SocketDropCount.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void LinkAnswer(std::span<const uint8_t> bytes, uint16_t bitTiming)
{
    LinkNewsIn(bytes, bitTiming);  // the same bytes as news of the links' changes
    LinkStatisticsIn(bytes, bitTiming);
    InterfaceFacts facts;
    if (ParseLinkAnswer(bytes, facts) != 0)
        return;
    const InterfacePlan plan = PlanFor(facts, bitTiming);
    PlanFailureText("can0", facts, bitTiming, plan, EPERM);
    PlanFailureText("can0", facts, bitTiming, plan, ERANGE);
}

void AncillaryData(std::span<const uint8_t> bytes)
{
    // The kernel hands its ancillary data aligned; the copy is too.
    std::vector<cmsghdr> aligned(bytes.size() / sizeof(cmsghdr) + 1);
    std::memcpy(aligned.data(), bytes.data(), bytes.size());
    msghdr message{};
    message.msg_control = aligned.data();
    message.msg_controllen = bytes.size();
    DropCountIn(message);
}

void Frame(std::span<const uint8_t> bytes)
{
    can_frame frame{};
    std::memcpy(&frame, bytes.data(), std::min(bytes.size(), sizeof frame));
    CanMsg message;
    if (!MessageFromFrame(frame, message)) {
        BusStateAfterErrorFrame(BUSLIGHT, frame);
        ErrorFrameReportsControllerOverrun(frame);
    } else if (message.Len > 8) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const uint16_t bitTiming = uint16_t(data[1] << 8 | data[2]);
    const std::span<const uint8_t> bytes(data + 3, size - 3);
    switch (data[0] % 4) {
    case 0:
        LinkAnswer(bytes, bitTiming);
        break;
    case 1:
        ParseAcknowledgement(bytes);
        break;
    case 2:
        AncillaryData(bytes);
        break;
    default:
        Frame(bytes);
        break;
    }
    return 0;
}
