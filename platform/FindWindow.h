// The Win32 search for a top-level window by class and title, over the X display named by
// DISPLAY. The top-level windows are those a desktop shows: the root window's children, the
// windows one level inside them (a window manager's frames hold the program's window there)
// and the window manager's _NET_CLIENT_LIST.
#pragma once

// Returns the X window id of a top-level window whose WM_CLASS class is className and whose
// title is exactly windowName (case-sensitive), or null when there is none. A null name
// matches any. windowName is Windows-1252 text. The title is the window's _NET_WM_NAME, or
// where it has none its WM_NAME, in whatever encoding the window's program wrote it.
// No display, or one that cannot be opened, finds nothing. Call it from one thread at a time:
// it swaps Xlib's process-wide error handlers while it searches.
void* FindWindowA(const char* className, const char* windowName);

// Whether the X display that FindWindowA searches accepts a connection: where none does, the
// search finds nothing, whatever runs.
bool WindowListReachable();
