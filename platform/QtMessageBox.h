// The message box drawn with Qt widgets. The program installs it once its QApplication exists:
// SetMessageBoxHandler(QtMessageBox).
#pragma once

#include "MessageBox.h"

// A modal box with one OK button, and the error icon when `type` asks for MB_ICONERROR.
int QtMessageBox(const char* text, const char* caption, UINT type);
