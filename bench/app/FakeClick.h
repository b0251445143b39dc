// A mouse click made through the X server, as a user's click arrives: the program under test
// receives it with the rest of its X events. Kept apart from the program's headers, which
// Xlib's macros would break.
#pragma once

class FakeClick {
public:
    FakeClick();
    ~FakeClick();
    FakeClick(const FakeClick&) = delete;
    FakeClick& operator=(const FakeClick&) = delete;

    bool Ready() const { return display_ != nullptr; }
    // Presses and releases the left button at screen position (x, y); returns once the request
    // has left for the server.
    void At(int x, int y);

private:
    void* display_;
};
