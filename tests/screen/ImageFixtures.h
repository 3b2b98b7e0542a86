#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QString>

#include <gtest/gtest.h>

// Small generated image files for the preparation tests.
namespace ImageFixtures {

// Busy pixels (a gradient with noise) that no encoder shrinks much, so a downsized
// JPEG is always smaller than the source. `transparentLeftHalf` clears the left half.
inline QImage busyImage(int width, int height, bool transparentLeftHalf = false)
{
    QImage image(width, height, transparentLeftHalf ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    QRandomGenerator random(width * 7919 + height);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const quint32 noise = random.generate();
            const QRgb color = qRgb((x * 255 / width + int(noise & 0x3f)) & 0xff, (y * 255 / height + int((noise >> 8) & 0x3f)) & 0xff,
                                    int((noise >> 16) & 0xff));
            line[x] = transparentLeftHalf && x < width / 2 ? qRgba(0, 0, 0, 0) : color;
        }
    }
    return image;
}

inline QImage flatImage(int width, int height, QColor color = QColor(40, 90, 200))
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

inline QByteArray encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    EXPECT_TRUE(writer.write(image)) << format << " " << writer.errorString().toStdString();
    return bytes;
}

// The JPEG with an EXIF block whose orientation tag has `orientation` (6: turned 90°
// clockwise for display).
inline QByteArray withExifOrientation(const QByteArray& jpeg, quint16 orientation)
{
    QByteArray exif("Exif\0\0", 6);
    exif += QByteArray("MM\0\x2a\0\0\0\x08", 8);           // big-endian TIFF header, first IFD at 8
    exif += QByteArray("\0\x01", 2);                        // one entry
    exif += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8);     // Orientation, SHORT, count 1
    exif += char(orientation >> 8);
    exif += char(orientation & 0xff);
    exif += QByteArray(2, '\0');                            // value padding
    exif += QByteArray(4, '\0');                            // no next IFD
    const int length = int(exif.size()) + 2;
    QByteArray segment("\xff\xe1", 2);
    segment += char(length >> 8);
    segment += char(length & 0xff);
    segment += exif;
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// A 1×1 GIF with two frames.
inline QByteArray animatedGif()
{
    QByteArray gif("GIF89a\x01\0\x01\0\x80\0\0", 13);
    gif += QByteArray("\0\0\0\xff\xff\xff", 6);
    const QByteArray frame("\x21\xf9\x04\0\x0a\0\0\0"
                           "\x2c\0\0\0\0\x01\0\x01\0\0"
                           "\x02\x02\x44\x01\0",
                           23);
    gif += frame + frame;
    gif += ';';
    return gif;
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace ImageFixtures
