// A host of the driver that a test stops while the bus runs on, as a reader that falls behind.
// It opens socketcan:<interface> as a user may, without CAP_NET_ADMIN, and says
// "open <status> <receive buffer in bytes>"; it then reads until the frame 1FFFFFFF, saying
// "marker" when it comes, and one read without a frame after it; at the end it says how many
// other frames came, whether in ascending order, how many reads told of lost frames (QOVERRUN),
// and the status of one more read.
#include "CanDriver.h"
#include "DriverLoading.h"
#include "DriverInProcess.h"
#include "LibraryLoading.h"
#include "WithoutNetAdmin.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const WithoutNetAdmin user;  // before the driver's thread starts, which keeps the lowered set
    if (!user.lowered)
        return 3;
    setenv("VEILLE_BUS_CHANNEL", (std::string("socketcan:") + argv[1]).c_str(), 1);
    DriverBinding.Handle = LoadLibraryA(DriverLibraryName);
    if (!BindDriver(DriverBinding.Handle))
        return 4;
    const DriverStatus opened = DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames);
    std::printf("open 0x%x %d\n", opened, DriverSocketReceiveBuffer());
    std::fflush(stdout);
    if (opened != 0)
        return 5;

    size_t frames = 0;
    bool ordered = true;
    uint32_t last = 0;
    int reports = 0;
    bool marker = false;
    while (true) {
        CanMsg message;
        const DriverStatus status = DriverBinding.CAN_Read(&message);
        if (status == 0 && message.Id == 0x1FFFFFFF) {
            if (!marker)
                std::puts("marker");
            std::fflush(stdout);
            marker = true;
        } else if (status == 0) {
            ordered = ordered && (frames == 0 || message.Id > last);
            last = message.Id;
            ++frames;
        } else {
            reports += (status & QOVERRUN) != 0;
            if (marker)
                break;
            usleep(1000);
        }
    }
    CanMsg message;
    std::printf("frames %zu ordered %d reports %d then 0x%x\n", frames, ordered, reports,
                DriverBinding.CAN_Read(&message));
    DriverBinding.CAN_Close();
    ReleaseDriver();
    return 0;
}
