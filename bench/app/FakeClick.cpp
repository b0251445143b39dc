#include "FakeClick.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

FakeClick::FakeClick() : display_(XOpenDisplay(nullptr)) {}

FakeClick::~FakeClick()
{
    if (display_ != nullptr)
        XCloseDisplay(static_cast<Display*>(display_));
}

void FakeClick::At(int x, int y)
{
    Display* display = static_cast<Display*>(display_);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, Button1, True, CurrentTime);
    XTestFakeButtonEvent(display, Button1, False, CurrentTime);
    XFlush(display);
}
