#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

// Decodes a plain 8-bit RGB or RGBA PNG straight to a smaller size, one row at a time:
// each output pixel is the area average of the source pixels it covers (what smooth
// scaling computes), transparent areas over white. No full-size copy is ever made, which
// makes a full-screen shot several times cheaper than decoding, then scaling.
namespace PngDownscaler {

// A Format_RGB32 image of `target` size, or nothing when the file is not a PNG this path
// takes (interlaced, palette, grey, 16-bit, orientation, colour or text metadata, ...),
// when `target` is larger than the picture along either side, or when it is damaged:
// the caller then decodes it the general way.
std::optional<QImage> decode(const QString& path, QSize target);

// The same area average of an opaque picture in memory, equal to decoding its PNG from
// PngEncoder with `decode`. Nothing for a picture with alpha, a `target` larger than it,
// or sizes the scaler cannot sum.
std::optional<QImage> scale(const QImage& image, QSize target);

} // namespace PngDownscaler
