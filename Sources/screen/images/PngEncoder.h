#pragma once

#include <QByteArray>
#include <QImage>

// Fast PNG encoding for screenshots: one filter and zlib level 1, bands of rows deflated
// on up to four threads into one stream; many times faster than Qt's writer on
// full-screen pictures. Keeps alpha when the image has it. The bytes depend only on the
// picture, never on the threads.
namespace PngEncoder {

// Empty when the image is null or cannot be encoded.
QByteArray encode(const QImage& image);

} // namespace PngEncoder
