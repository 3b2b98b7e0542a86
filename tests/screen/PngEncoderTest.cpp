#include "screen/images/PngEncoder.h"

#include "ScreenCaptureTestSupport.h"

#include <gtest/gtest.h>

TEST(PngEncoder, RoundTripsOpaqueAndTranslucentPictures)
{
    QImage translucent(33, 17, QImage::Format_ARGB32);
    for (int y = 0; y < translucent.height(); ++y)
        for (int x = 0; x < translucent.width(); ++x)
            translucent.setPixel(x, y, qRgba(x * 7, y * 13, 200, (x * 5 + y) % 256));
    for (const QImage& picture : {testPattern(301, 7), testPattern(1, 1), translucent}) {
        SCOPED_TRACE(picture.width());
        const QByteArray png = PngEncoder::encode(picture);
        ASSERT_TRUE(png.startsWith("\x89PNG"));
        const QImage decoded = QImage::fromData(png, "PNG");
        EXPECT_EQ(decoded.convertToFormat(picture.format()), picture);
    }
    EXPECT_TRUE(PngEncoder::encode(QImage()).isEmpty());
}
