#include "screen/images/PngEncoder.h"

#include "ScreenCaptureTestSupport.h"

#include <gtest/gtest.h>

namespace {

QImage translucentPattern(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 7, y * 13, 200, (x * 5 + y) % 256));
    return image;
}

} // namespace

// Pictures of one band and of several (tall ones are deflated in bands joined into one
// stream), opaque and translucent: libpng reads back the same pixels, and the bytes do
// not depend on how the bands were shared between threads.
TEST(PngEncoder, RoundTripsOpaqueAndTranslucentPictures)
{
    for (const QImage& picture : {testPattern(301, 7), testPattern(1, 1), translucentPattern(33, 17),
                                  testPattern(97, 301), translucentPattern(40, 257), testPattern(3, 1081)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(picture.width()).arg(picture.height()).toStdString());
        const QByteArray png = PngEncoder::encode(picture);
        ASSERT_TRUE(png.startsWith("\x89PNG"));
        const QImage decoded = QImage::fromData(png, "PNG");
        EXPECT_EQ(decoded.convertToFormat(picture.format()), picture);
        for (int again = 0; again < 3; ++again)
            EXPECT_EQ(PngEncoder::encode(picture), png);
    }
    EXPECT_TRUE(PngEncoder::encode(QImage()).isEmpty());
}
