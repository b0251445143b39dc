#include "HostedWindow.h"

#include "EventLoopWait.h"
#include "MainThreadTime.h"

#include <QWindow>

namespace {

constexpr int ShowBoundMs = 60000;

}  // namespace

std::unique_ptr<TForm1> OpenWindow(CAN_ReadFn countingRead, CAN_ReadFn& realRead)
{
    auto window = std::make_unique<TForm1>(Form1);
    window->show();
    if (!WaitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, ShowBoundMs))
        Fail("the window was never shown");
    if (DriverBinding.CAN_Read == nullptr)
        Fail("the driver library is not bound");
    realRead = DriverBinding.CAN_Read;
    DriverBinding.CAN_Read = countingRead;
    const Ui::TForm1& ui = window->ui;
    static_cast<TimedApplication*>(QCoreApplication::instance())
        ->Watch({window.get(), ui.StringGrid1->viewport(), ui.StatusBar1, ui.kvAffDigital1});
    return window;
}
