#pragma once

#include <QByteArray>
#include <QImage>

// The Windows icon file of one 4-bit image: picture is indexed with at most 16 colours; its
// transparent entries become the icon's mask.
QByteArray FourBitIconFile(const QImage& picture);
