#include "FindWindow.h"

#include "Windows1252.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Windows come and go while the search runs: reading one that has just been destroyed is an
// X error, which must not end the process as Xlib's default handler would.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// A server lost in mid-search leaves the connection dead, so the remaining requests fail and
// the search finds nothing, instead of Xlib ending the process.
int IgnoreIoError(Display*) { return 0; }
void IgnoreIoErrorExit(Display*, void*) {}

class QuietXErrors {
public:
    explicit QuietXErrors(Display* display)
        : previousError_(XSetErrorHandler(IgnoreXError)), previousIoError_(XSetIOErrorHandler(IgnoreIoError))
    {
        XSetIOErrorExitHandler(display, IgnoreIoErrorExit, nullptr);
    }
    ~QuietXErrors()
    {
        XSetErrorHandler(previousError_);
        XSetIOErrorHandler(previousIoError_);
    }
    QuietXErrors(const QuietXErrors&) = delete;
    QuietXErrors& operator=(const QuietXErrors&) = delete;

private:
    XErrorHandler previousError_;
    XIOErrorHandler previousIoError_;
};

struct Atoms {
    explicit Atoms(Display* display)
        : netWmName(XInternAtom(display, "_NET_WM_NAME", True)),
          netClientList(XInternAtom(display, "_NET_CLIENT_LIST", True)),
          utf8String(XInternAtom(display, "UTF8_STRING", True))
    {
    }
    // None when no client ever named them: then no window carries them either.
    Atom netWmName;
    Atom netClientList;
    Atom utf8String;
};

// The first byteLimit bytes of a property of the given type and format, as Xlib returns it
// (32-bit items as longs), and whether the property holds more.
struct Property {
    Property(Display* display, Window window, Atom name, Atom type, int format, long byteLimit)
    {
        Atom actualType = None;
        int actualFormat = 0;
        unsigned long after = 0;
        if (XGetWindowProperty(display, window, name, 0, byteLimit / 4 + 1, False, type, &actualType,
                               &actualFormat, &items, &after, &data) != Success) {
            data = nullptr;
            items = 0;
            return;
        }
        present = actualType == type && actualFormat == format;
        truncated = after > 0;
    }
    ~Property()
    {
        if (data != nullptr)
            XFree(data);
    }
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    unsigned char* data = nullptr;
    unsigned long items = 0;
    bool present = false;
    bool truncated = false;
};

std::vector<Window> Children(Display* display, Window parent)
{
    Window root = None;
    Window grandparent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, parent, &root, &grandparent, &children, &count) == 0)
        return {};
    std::vector<Window> windows(children, children + count);
    if (children != nullptr)
        XFree(children);
    return windows;
}

std::vector<Window> TopLevelWindows(Display* display, const Atoms& atoms)
{
    std::vector<Window> windows;
    for (int screen = 0; screen < ScreenCount(display); ++screen) {
        const Window root = RootWindow(display, screen);
        for (Window child : Children(display, root)) {
            windows.push_back(child);
            for (Window inner : Children(display, child))
                windows.push_back(inner);
        }
        if (atoms.netClientList == None)
            continue;
        Property clients(display, root, atoms.netClientList, XA_WINDOW, 32, 1 << 20);
        if (clients.present) {
            const auto* listed = reinterpret_cast<const unsigned long*>(clients.data);
            windows.insert(windows.end(), listed, listed + clients.items);
        }
    }
    return windows;
}

// WM_NAME comes in the encoding its program chose: Latin-1 STRING from Qt, COMPOUND_TEXT or
// UTF8_STRING from others.
bool WmNameIs(Display* display, Window window, const std::string& title)
{
    XTextProperty name{};
    if (XGetWMName(display, window, &name) == 0)
        return false;
    char** list = nullptr;
    int count = 0;
    const bool converted = Xutf8TextPropertyToTextList(display, &name, &list, &count) == Success;
    const bool same = converted && count == 1 && title == list[0];
    if (list != nullptr)
        XFreeStringList(list);
    if (name.value != nullptr)
        XFree(name.value);
    return same;
}

// The title is the one a desktop shows: _NET_WM_NAME where the window has one, else WM_NAME.
// The two can disagree for a while: Qt sends a new _NET_WM_NAME at once but leaves the new
// WM_NAME in a buffer it flushes later.
bool TitleIs(Display* display, Window window, const Atoms& atoms, const std::string& title)
{
    if (atoms.netWmName != None && atoms.utf8String != None) {
        Property name(display, window, atoms.netWmName, atoms.utf8String, 8, static_cast<long>(title.size()));
        if (name.present)
            return !name.truncated && name.items == title.size()
                   && std::memcmp(name.data, title.data(), title.size()) == 0;
    }
    return WmNameIs(display, window, title);
}

bool ClassIs(Display* display, Window window, const char* className)
{
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) == 0)
        return false;
    const bool same = hint.res_class != nullptr && std::strcmp(hint.res_class, className) == 0;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return same;
}

Window FindTopLevel(Display* display, const char* className, const std::optional<std::string>& title)
{
    const Atoms atoms(display);
    for (Window window : TopLevelWindows(display, atoms)) {
        if (className != nullptr && !ClassIs(display, window, className))
            continue;
        if (!title || TitleIs(display, window, atoms, *title))
            return window;
    }
    return None;
}

}  // namespace

void* FindWindowA(const char* className, const char* windowName)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return nullptr;
    std::optional<std::string> title;
    if (windowName != nullptr)
        title = Utf8FromWindows1252(windowName);
    Window found = None;
    {
        // Closing flushes the errors still on their way, so it happens under the quiet handlers.
        QuietXErrors quiet(display);
        found = FindTopLevel(display, className, title);
        XCloseDisplay(display);
    }
    return reinterpret_cast<void*>(static_cast<uintptr_t>(found));
}

bool WindowListReachable()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    XCloseDisplay(display);
    return true;
}
