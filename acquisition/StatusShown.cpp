#include "StatusShown.h"

#include "FormControls.h"
#include "StatusText.h"
#include "TimeBase.h"

#include <optional>

namespace {

constexpr DriverStatus LossStatuses = QOVERRUN | OVERRUN;

enum class Held { Nothing, Loss, FailedCall };
Held HeldStatus = Held::Nothing;
// Stamped by a pass: the button runs between passes, and only passes read CurrentTime. A loss's
// second counts from the first pass that finds it painted, so that a loss that goes on, each
// read telling a new one, holds the panel until a second after the last one was seen.
std::optional<int64_t> HeldSince;

void Show(DriverStatus status)
{
    char text[StatusTextSize];
    StatusText(status, text);
    StatusLine->SetPanelText(0, text);
}

void StampOncePainted()
{
    if (!HeldSince && StatusLine->PanelPainted(0))
        HeldSince = CurrentTime;
}

bool StillHeld(DriverStatus status)
{
    if (HeldStatus == Held::Nothing)
        return false;
    if (HeldStatus == Held::FailedCall && !HeldSince)
        HeldSince = CurrentTime;
    StampOncePainted();
    if (HeldStatus == Held::FailedCall && status == ILLCLIENT)
        return true;
    // A slow computer's screen may tick less than once a second.
    return !StatusLine->PanelPainted(0) || CurrentTime - *HeldSince <= HeldFor;
}

}  // namespace

void ShowReadStatus(DriverStatus status)
{
    if (status & LossStatuses) {
        HeldStatus = Held::Loss;
        HeldSince.reset();
        Show(status);
        StampOncePainted();  // the text the panel already shows is painted
        return;
    }
    if (StillHeld(status))
        return;
    HeldStatus = Held::Nothing;
    Show(status);
}

void ShowCallStatus(DriverStatus status)
{
    HeldStatus = status != 0 ? Held::FailedCall : Held::Nothing;
    HeldSince.reset();
    Show(status);
}
