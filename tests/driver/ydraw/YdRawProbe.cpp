// A host of the driver for what a test cannot do in its own process: "init CHANNEL" opens the
// channel and says CAN_Init's status (run in a network namespace without a name service);
// "stall CHANNEL" opens it, says "open <status>", then reads until the frame 1FFFFFFF while the
// test stops and resumes this process, as a reader that falls behind, and says how many other
// frames came, whether in ascending order, how many reads told of lost frames (QOVERRUN), and
// the status of the read that finds the queue empty once more; "watch CHANNEL" opens it, says
// "open <status>", then says "frame <identifier>" for each frame read and "status <status>" for
// each change of what reads without a frame say, until the test ends it.
#include "CanDriver.h"
#include "DriverLoading.h"
#include "LibraryLoading.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void Watch()
{
    DriverStatus said = 0;
    CanMsg message;
    for (;;) {
        const DriverStatus status = DriverBinding.CAN_Read(&message);
        if (status == 0)
            std::printf("frame %x\n", message.Id);
        else if (status != said)
            std::printf("status 0x%x\n", status);
        said = status != 0 ? status : said;
        std::fflush(stdout);
        if (status != 0)
            usleep(1000);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    setenv("VEILLE_BUS_CHANNEL", argv[2], 1);
    DriverBinding.Handle = LoadLibraryA(DriverLibraryName);
    if (!BindDriver(DriverBinding.Handle))
        return 3;
    const DriverStatus opened = DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames);
    if (std::strcmp(argv[1], "init") == 0) {
        std::printf("0x%x\n", opened);
        return 0;
    }
    std::printf("open 0x%x\n", opened);
    std::fflush(stdout);
    if (opened != 0)
        return 4;
    if (std::strcmp(argv[1], "watch") == 0)
        Watch();

    long frames = 0;
    bool ordered = true;
    uint32_t last = 0;
    int reports = 0;
    CanMsg message;
    for (;;) {
        const DriverStatus status = DriverBinding.CAN_Read(&message);
        if (status == 0 && message.Id == 0x1FFFFFFF)
            break;
        if (status == 0) {
            ordered = ordered && (frames == 0 || message.Id > last);
            last = message.Id;
            ++frames;
        } else {
            reports += (status & QOVERRUN) != 0;
            usleep(1000);
        }
    }
    // The marker may come more than once: the reads that follow pass over it.
    const auto readPastMarkers = [&message] {
        DriverStatus status;
        while ((status = DriverBinding.CAN_Read(&message)) == 0) {
        }
        return status;
    };
    reports += (readPastMarkers() & QOVERRUN) != 0;
    std::printf("frames %ld ordered %d reports %d then 0x%x\n", frames, ordered, reports, readPastMarkers());
    return 0;
}
