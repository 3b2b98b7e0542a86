#pragma once

#include <QByteArray>
#include <QImage>

// Fast PNG encoding for screenshots: libpng at zlib level 1 with one filter, several
// times faster than Qt's writer on full-screen pictures. Keeps alpha when the image has it.
namespace PngEncoder {

// Empty when the image is null or cannot be encoded.
QByteArray encode(const QImage& image);

} // namespace PngEncoder
