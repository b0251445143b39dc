// Stand-in for the desktop's modal message box, for code outside the window. The box itself is
// shown by a handler: the program installs the Qt one (QtMessageBox.h), tests install one that
// records the calls. Texts are 8-bit Windows-1252, like every text the program composes.
#pragma once

using UINT = unsigned int;

// Buttons (only OK) and icons, with the Windows values.
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_ICONSTOP = MB_ICONERROR;

// The button the user closed the box with.
inline constexpr int IDOK = 1;

using MessageBoxHandler = int (*)(const char* text, const char* caption, UINT type);

// Installs `handler` and returns the one it replaces. With none installed the box is written to
// standard error, so that its text is never lost.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// Shows the box and returns once the user has closed it.
int MessageBoxA(const char* text, const char* caption, UINT type);
