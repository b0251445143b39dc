#pragma once

#include <QImage>

// The autopilot, 275 x 186: the tiller ram with its mounting, the keypad control head wired
// to it and the hand-held remote, laid out on a pale studio backdrop.
QImage DrawAutopilot();
