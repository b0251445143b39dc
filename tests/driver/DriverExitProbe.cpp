// A host of the driver that ends with the channel open: "free" frees the library first, "exit"
// leaves it loaded, "free-unopened" frees it after a failed open. Exit code 0 when the driver
// behaved; a hang or a crash is the failure.
#include "CanDriver.h"
#include "DriverLoading.h"
#include "LibraryLoading.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const char* ending = argv[1];
    qputenv("VEILLE_BUS_CHANNEL", std::strcmp(ending, "free-unopened") == 0 ? "nosuchplugin:can0" : argv[2]);
    QCoreApplication application(argc, argv);
    DriverBinding.Handle = LoadLibraryA(DriverLibraryName);
    if (!BindDriver(DriverBinding.Handle))
        return 3;
    const DriverStatus opened = DriverBinding.CAN_Init(BitTiming250k, InitExtendedFrames);
    if ((opened == 0) == (std::strcmp(ending, "free-unopened") == 0)) {
        std::fprintf(stderr, "CAN_Init: 0x%x\n", opened);
        return 4;
    }
    if (std::strcmp(ending, "exit") != 0) {
        ReleaseDriver();
        QObject later;  // Qt still works once the library and what it brought are gone
        later.setObjectName(QStringLiteral("after"));
    }
    return 0;
}
