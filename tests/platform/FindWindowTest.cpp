// The search for a top-level window by title, against the private X server the suite starts
// for it (with-xvfb): titles in each encoding programs write them, near misses, frames of a
// window manager, windows vanishing mid-search, and no server at all.
#include "FindWindow.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

// Last: Xlib's macros (None, Bool, Status) clash with names in Qt and GoogleTest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The main window's runtime title as the program holds it (Windows-1252) and as X carries it.
constexpr const char* RuntimeTitle = "Analyse des trames envoy\xe9" "es par le pilote";
// The same title in UTF-8, the form written into properties. It also serves as a miss, because the
// search reads its argument as Windows-1252.
constexpr const char* RuntimeTitleUtf8 = "Analyse des trames envoyées par le pilote";

void* Handle(Window window) { return reinterpret_cast<void*>(static_cast<uintptr_t>(window)); }

// How a program may have written a window's title.
enum class Written { NetWmNameUtf8, WmNameLatin1, WmNameCompoundText, WmNameUtf8 };

// A connection of the test's own to the server, to make the windows that are searched for.
// Closing it destroys them.
class XWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A null name makes Xlib use the DISPLAY variable. With no server, the assertion ends the
        // test, and TearDown skips the close because display_ stayed null.
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr) << "run under with-xvfb";
        root_ = DefaultRootWindow(display_);
    }
    void TearDown() override
    {
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }

    Atom AtomNamed(const char* name) { return XInternAtom(display_, name, False); }

    Window NewWindow(Window parent)
    {
        // Makes an unmapped 100 by 50 window. This fixture's tests never map their windows, so the
        // search is expected to list windows whether they are mapped or not.
        return XCreateSimpleWindow(display_, parent, 0, 0, 100, 50, 0, 0, 0);
    }

    void SetText(Window window, const char* property, const char* type, const std::string& bytes)
    {
        // Format 8 with PropModeReplace stores the bytes unchanged over any earlier value. The
        // length comes from bytes.size(), so no terminating zero is stored, and the type atom
        // names the encoding.
        XChangeProperty(display_, window, AtomNamed(property), AtomNamed(type), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    }

    void WriteTitle(Window window, Written how, const char* text)
    {
        switch (how) {
        case Written::NetWmNameUtf8:
            SetText(window, "_NET_WM_NAME", "UTF8_STRING", text);
            break;
        case Written::WmNameLatin1:
            XStoreName(display_, window, text);
            break;
        // The UTF-8 text becomes a COMPOUND_TEXT property. The encoding assertion keeps this case
        // from quietly turning into a plain Latin-1 one, and XFree releases the value the
        // conversion allocated.
        case Written::WmNameCompoundText: {
            char* list[] = {const_cast<char*>(text)};
            XTextProperty name{};
            ASSERT_EQ(Xutf8TextListToTextProperty(display_, list, 1, XCompoundTextStyle, &name), Success);
            ASSERT_EQ(name.encoding, AtomNamed("COMPOUND_TEXT"));
            XSetWMName(display_, window, &name);
            XFree(name.value);
            break;
        }
        case Written::WmNameUtf8:
            // WM_NAME typed UTF8_STRING: the search must decode by the property's type, not by
            // which property holds the title.
            SetText(window, "WM_NAME", "UTF8_STRING", text);
            break;
        }
    }

    // Makes what was asked so far visible to the other connections.
    void Publish() { XSync(display_, False); }

    Display* display_ = nullptr;
    Window root_ = None;
};

using FindWindow = XWindows;

TEST_F(FindWindow, TitleIsFoundWhicheverEncodingItsProgramWrote)
{
    struct Case {
        const char* what;
        Written how;
        const char* title;       // as written: UTF-8, or Latin-1 for WmNameLatin1
        const char* searched;    // Windows-1252
    } const cases[] = {
        {"UTF-8 _NET_WM_NAME, as Qt writes it", Written::NetWmNameUtf8, RuntimeTitleUtf8, RuntimeTitle},
        {"Latin-1 WM_NAME alone", Written::WmNameLatin1, RuntimeTitle, RuntimeTitle},
        {"COMPOUND_TEXT WM_NAME switching to Latin-9", Written::WmNameCompoundText, "Prix : 12 € (œuvre)",
         "Prix : 12 \x80 (\x9cuvre)"},
        {"UTF8_STRING WM_NAME", Written::WmNameUtf8, "Fin… l’été", "Fin\x85 l\x92\xe9t\xe9"},
        {"every assigned byte from 0x80 to 0x9F", Written::NetWmNameUtf8, "€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ",
         "\x80\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8e\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9a\x9b\x9c"
         "\x9e\x9f"},
        {"unassigned bytes, as their C1 controls", Written::NetWmNameUtf8, "a\u0081\u008d\u008f\u0090\u009dz",
         "a\x81\x8d\x8f\x90\x9dz"},
        {"Latin-1 letters and signs", Written::NetWmNameUtf8, "àçéèêîôùû ÀÉ ©°±µ ÿ",
         "\xe0\xe7\xe9\xe8\xea\xee\xf4\xf9\xfb \xc0\xc9 \xa9\xb0\xb1\xb5 \xff"},
    };
    // Each case gets a fresh window that is destroyed at the end of its pass, so an earlier case's
    // window cannot satisfy a later search.
    for (const Case& c : cases) {
        const Window window = NewWindow(root_);
        WriteTitle(window, c.how, c.title);
        // The search opens a connection of its own, so the requests must reach the server before
        // it looks.
        Publish();
        EXPECT_EQ(FindWindowA(nullptr, c.searched), Handle(window)) << c.what;
        XDestroyWindow(display_, window);
    }
}

TEST_F(FindWindow, NearMissesOfTheTitleAreNotFound)
{
    const Window window = NewWindow(root_);
    WriteTitle(window, Written::NetWmNameUtf8, RuntimeTitleUtf8);
    WriteTitle(window, Written::WmNameLatin1, RuntimeTitle);
    Publish();
    // The exact title is found first, so each null below comes only from the difference in the
    // searched text.
    ASSERT_EQ(FindWindowA(nullptr, RuntimeTitle), Handle(window));

    // Each miss differs by an accent, a letter's case, a dropped or added character, a prefix, or
    // everything. Matching is byte for byte after decoding, with no folding and no prefix match.
    const char* const misses[] = {
        "Analyse des trames envoyees par le pilote",
        "analyse des trames envoy\xe9" "es par le pilote",
        "Analyse des trames envoy\xe9" "es par le pilot",
        "Analyse des trames envoy\xe9" "es par le pilote ",
        "Analyse des trames",
        "",
        RuntimeTitleUtf8,  // UTF-8 bytes read as Windows-1252 are other letters
    };
    for (const char* miss : misses)
        EXPECT_EQ(FindWindowA(nullptr, miss), nullptr) << '"' << miss << '"';
}

TEST_F(FindWindow, NetWmNameOutranksAStaleWmName)
{
    const Window window = NewWindow(root_);
    // The two properties disagree: _NET_WM_NAME wins when present, so the title left in WM_NAME is
    // not found.
    WriteTitle(window, Written::NetWmNameUtf8, "Veille bus");
    WriteTitle(window, Written::WmNameLatin1, RuntimeTitle);
    Publish();

    EXPECT_EQ(FindWindowA(nullptr, "Veille bus"), Handle(window));
    EXPECT_EQ(FindWindowA(nullptr, RuntimeTitle), nullptr);
}

TEST_F(FindWindow, WindowInsideAFrameIsFoundAndDeeperOnlyWhenTheWindowManagerListsIt)
{
    // frame is a direct child of the root and framed is its child, as a reparenting window manager
    // would arrange. deep sits two levels below outer.
    const Window frame = NewWindow(root_);
    const Window framed = NewWindow(frame);
    WriteTitle(framed, Written::NetWmNameUtf8, RuntimeTitleUtf8);

    const Window outer = NewWindow(root_);
    const Window deep = NewWindow(NewWindow(outer));
    WriteTitle(deep, Written::WmNameLatin1, "Fen\xeatre imbriqu\xe9" "e");
    Publish();

    EXPECT_EQ(FindWindowA(nullptr, RuntimeTitle), Handle(framed));
    EXPECT_EQ(FindWindowA(nullptr, "Fen\xeatre imbriqu\xe9" "e"), nullptr) << "a child window is no top-level";

    // Xlib takes format-32 property data as an array of long, hence unsigned long.
    const unsigned long clients[] = {framed, deep};
    const Atom clientList = AtomNamed("_NET_CLIENT_LIST");
    XChangeProperty(display_, root_, clientList, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(clients), 2);
    Publish();
    // Once the root's _NET_CLIENT_LIST names deep, the search finds it, however far below the root
    // it lies.
    EXPECT_EQ(FindWindowA(nullptr, "Fen\xeatre imbriqu\xe9" "e"), Handle(deep));
    // The root window outlives this connection, so the list is removed here to keep it from
    // steering later tests on the same server.
    XDeleteProperty(display_, root_, clientList);
}

TEST_F(FindWindow, ClassNarrowsTheSearchAndNullNamesMatchAny)
{
    const Window window = NewWindow(root_);
    WriteTitle(window, Written::WmNameLatin1, RuntimeTitle);
    // res_name is veille_bus and res_class is Veille_bus. Only the class is matched, as the third
    // search shows.
    XClassHint hint{const_cast<char*>("veille_bus"), const_cast<char*>("Veille_bus")};
    XSetClassHint(display_, window, &hint);
    Publish();

    EXPECT_EQ(FindWindowA("Veille_bus", RuntimeTitle), Handle(window));
    EXPECT_EQ(FindWindowA("Veille_bus", nullptr), Handle(window));
    EXPECT_EQ(FindWindowA("veille_bus", RuntimeTitle), nullptr) << "the instance name is no class";
    EXPECT_EQ(FindWindowA("Autre", RuntimeTitle), nullptr);
    EXPECT_NE(FindWindowA(nullptr, nullptr), nullptr);
}

TEST_F(FindWindow, QtWindowIsFoundByItsTitleAndNoLongerOnceRetitled)
{
    QWidget widget;
    widget.setWindowTitle(QString::fromUtf8(RuntimeTitleUtf8));
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    const void* handle = Handle(widget.winId());

    EXPECT_EQ(FindWindowA(nullptr, RuntimeTitle), handle);

    widget.setWindowTitle("Veille bus");
    // Qt sends the new title on its own connection. qWaitFor spins the event loop until the search
    // sees the new title, after which the old title must be gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return FindWindowA(nullptr, "Veille bus") == handle; }));
    EXPECT_EQ(FindWindowA(nullptr, RuntimeTitle), nullptr);
}

TEST_F(FindWindow, WindowsVanishingMidSearchNeitherEndTheProcessNorHideTheTitle)
{
    const Window window = NewWindow(root_);
    WriteTitle(window, Written::NetWmNameUtf8, RuntimeTitleUtf8);
    Publish();

    // Another program's windows, each batch destroyed once the next one stands: many vanish
    // between the listing of the tree and the reading of their titles.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> batches{0};
    // The churn runs on a thread with a connection of its own, so the test's connection is never
    // used from two threads.
    std::thread churn([&] {
        constexpr int BatchSize = 100;
        Window previous[BatchSize] = {};
        while (!stop) {
            // Each slot's window is destroyed along with its titled child, then replaced by a new
            // top-level window that has a titled child of its own. None marks an empty slot in the
            // first batch.
            for (Window& w : previous) {
                if (w != None)
                    XDestroyWindow(other, w);
                w = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
                XStoreName(other, w, "Passante");
                XStoreName(other, XCreateSimpleWindow(other, w, 0, 0, 5, 5, 0, 0, 0), "Passante");
            }
            // Each batch is pushed to the server before it is counted.
            XSync(other, False);
            ++batches;
        }
    });

    int searches = 0;
    int found = 0;
    const QDeadlineTimer deadline(30000);
    // Runs at least 100 searches while at least 100 batches come and go, but never past 30
    // seconds.
    while ((searches < 100 || batches < 100) && !deadline.hasExpired()) {
        found += FindWindowA(nullptr, RuntimeTitle) == Handle(window);
        ++searches;
    }
    stop = true;
    churn.join();
    XCloseDisplay(other);
    EXPECT_GE(batches, 100) << "the other program's windows did not come and go";
    // Every search must find the title. A window vanishing mid-walk may neither end the process
    // through an X error nor cut the walk short.
    EXPECT_EQ(found, searches);
}

// Sets DISPLAY (or clears it, for null) for one scope.
class DisplayVariable {
public:
    // The current value is saved, with unset kept apart from empty, and then DISPLAY is
    // overwritten or removed.
    explicit DisplayVariable(const char* value)
    {
        if (const char* current = std::getenv("DISPLAY"))
            saved_ = current;
        if (value != nullptr)
            setenv("DISPLAY", value, 1);
        else
            unsetenv("DISPLAY");
    }
    ~DisplayVariable()
    {
        if (saved_)
            setenv("DISPLAY", saved_->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }

private:
    std::optional<std::string> saved_;
};

TEST(FindWindowWithoutServer, FindsNothingWhenNoDisplayCanBeOpened)
{
    // Unset, empty, a display the test expects no server to answer, and a malformed name: each
    // must make the search return null rather than fail.
    const char* const displays[] = {nullptr, "", "unix:65000", "not a display"};
    for (const char* display : displays) {
        DisplayVariable variable(display);
        EXPECT_EQ(FindWindowA(nullptr, RuntimeTitle), nullptr) << (display ? display : "DISPLAY unset");
    }
}

// A reparenting window manager with _NET_CLIENT_LIST, as on a desktop.
class UnderWindowManager : public XWindows {
protected:
    void SetUp() override
    {
        XWindows::SetUp();
        ASSERT_NE(display_, nullptr);
        manager_.start("evilwm", {"-fn", "fixed"});
        ASSERT_TRUE(manager_.waitForStarted(5000)) << "evilwm: " << manager_.errorString().toStdString();
        const Atom check = AtomNamed("_NET_SUPPORTING_WM_CHECK");
        // The manager announces itself by setting _NET_SUPPORTING_WM_CHECK on the root to one
        // window, so reading back one item means it has taken over. Each poll frees what Xlib
        // returned.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            Atom type = None;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(display_, root_, check, 0, 1, False, XA_WINDOW, &type, &format, &items, &after,
                               &data);
            if (data != nullptr)
                XFree(data);
            return items == 1;
        }, 10000)) << "the window manager did not take over the screen";
    }
    void TearDown() override
    {
        // The manager is asked to end. If it is still running after five seconds it is killed and
        // awaited again, before the connection closes.
        manager_.terminate();
        if (!manager_.waitForFinished(5000))
            manager_.kill();
        manager_.waitForFinished(5000);
        XWindows::TearDown();
    }

    // A window counts as framed once its parent is not the root. A failed query counts as not
    // framed.
    bool Framed(Window window)
    {
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display_, window, &root, &parent, &children, &count) == 0)
            return false;
        if (children != nullptr)
            XFree(children);
        return parent != root_;
    }

    QProcess manager_;
};

TEST_F(UnderWindowManager, FramedWindowsAreFoundByTheirOwnTitle)
{
    QWidget widget;
    widget.setWindowTitle(QString::fromUtf8(RuntimeTitleUtf8));
    widget.show();
    const Window qtWindow = widget.winId();

    const Window plain = NewWindow(root_);
    WriteTitle(plain, Written::WmNameLatin1, "Fen\xeatre Xlib");
    XMapWindow(display_, plain);
    Publish();

    ASSERT_TRUE(QTest::qWaitFor([&] { return Framed(qtWindow) && Framed(plain); }, 10000))
        << "the window manager did not frame the windows";
    // The search returns the client window the program made, not the manager's frame around it,
    // and a prefix of a title matches nothing.
    EXPECT_EQ(FindWindowA(nullptr, RuntimeTitle), Handle(qtWindow));
    EXPECT_EQ(FindWindowA(nullptr, "Fen\xeatre Xlib"), Handle(plain));
    EXPECT_EQ(FindWindowA(nullptr, "Fen\xeatre"), nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
