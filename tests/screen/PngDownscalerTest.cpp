/*
 * Checks PngDownscaler::decode, which returns either the picture at the asked size over white or
 * nothing. The first test writes pictures with two encoders and holds the result against two
 * references: a full decode scaled smoothly for the pixels, QImageReader for the metadata. The
 * second test offers files and sizes that must be refused, using libpng directly where Qt's writer
 * falls short, and ends with a libpng-written file that must be accepted. Files live in a
 * temporary folder owned by the fixture.
 */
#include "screen/images/PngDownscaler.h"
#include "screen/images/PngEncoder.h"

#include "ImageFixtures.h"

#include <QColorSpace>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace {

// `everyRow` 1: every row has see-through pixels; 5: only every fifth, the others are opaque.
QImage translucentImage(int width, int height, int everyRow = 1)
{
    QImage image = ImageFixtures::busyImage(width, height).convertToFormat(QImage::Format_ARGB32);
    // The step must be at least 1, as 0 would never leave the loop.
    for (int y = 0; y < height; y += everyRow) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Every third pixel along a row is fully clear and the others vary: (0,0) gives 0,
            // (1,0) gives 37, (7,0) gives 259 % 256 = 3. Clear pixels keep their colour, so
            // averaging without alpha weights would let hidden colour show.
            const int alpha = (x + y) % 3 == 0 ? 0 : (x * 37 + y * 11) % 256;
            line[x] = qRgba(qRed(line[x]), qGreen(line[x]), qBlue(line[x]), alpha);
        }
    }
    return image;
}

QImage flattenedOnWhite(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return image;
    // A new picture has default resolution and no colour space or text. For files with alpha, the
    // metadata comparison is therefore against these defaults rather than the source's own values.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(QPoint(0, 0), image);
    painter.end();
    return flat;
}

// Pixels: the full picture smoothly scaled (alpha-weighted area averages), over white.
QImage smoothlyScaled(const QString& path, QSize target)
{
    // The ratio is ignored so that the size is exactly the target: 40 columns of a 41x10 picture
    // would otherwise need 9.76 rows. Scaling comes before flattening, so alpha still weights the
    // averages.
    return flattenedOnWhite(QImage(path).scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// Metadata: what Qt's reader gives at the target size, which the JPEG writer carries over.
QImage readerScaled(const QString& path, QSize target)
{
    QImageReader reader(path);
    // The size must be set before read(), which applies it.
    reader.setScaledSize(target);
    return flattenedOnWhite(reader.read());
}

// Returns the worst red, green or blue gap over all pixels; alpha is not compared. (10,20,30)
// against (12,20,27) gives 3. The loops follow the size of a, so callers check first that both
// sizes match.
int largestChannelDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
        }
    return largest;
}

// The defaults give a plain file. Each option adds one feature, and an empty exif means that no
// such chunk is written.
struct LibpngOptions {
    bool interlaced = false;
    QByteArray exif;
    bool resolutionWithoutUnit = false;
};

// libpng reports errors by jumping back to the setjmp below, which then returns false. The
// parameters are plain pointers and no local here has a destructor, because such a jump must not
// skip one; the image and the cleanup stay with the caller.
bool writeRows(png_structp png, png_infop info, FILE* file, const QImage* image, const LibpngOptions* options)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(image->width()), png_uint_32(image->height()), 8, PNG_COLOR_TYPE_RGB,
                 options->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    if (!options->exif.isEmpty())
        png_set_eXIf_1(png, info, png_uint_32(options->exif.size()),
                       reinterpret_cast<png_bytep>(const_cast<char*>(options->exif.constData())));
    // Without a unit the numbers give only a pixel shape, here 2 to 1, and no real resolution.
    // Like the other chunk settings, this must precede png_write_info, which writes them out.
    if (options->resolutionWithoutUnit)
        png_set_pHYs(png, info, 2, 1, PNG_RESOLUTION_UNKNOWN);
    png_write_info(png, info);
    // RGB32 rows lie in memory as blue, green, red and an unused byte on little-endian machines.
    // These two calls swap the order and drop the fourth byte, so the file holds three bytes per
    // pixel.
    png_set_bgr(png);
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    // Seven passes for Adam7, one otherwise. Every pass is given all the rows, and libpng picks
    // out the pixels that belong to it.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < image->height(); ++y)
            png_write_row(png, const_cast<png_bytep>(image->constScanLine(y)));
    png_write_end(png, nullptr);
    return true;
}

// An opaque RGB PNG written with libpng, for what Qt's writer cannot make.
void writeWithLibpng(const QString& path, const QImage& image, const LibpngOptions& options)
{
    // The ASSERT macros return from this helper only: a failure is recorded, but the calling test
    // goes on.
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // writeRows expects four bytes per pixel, whatever format the caller's picture has.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const bool written = writeRows(png, info, file, &rgb, &options);
    // Cleanup comes before the assertion on the result, which would return early and leak the
    // structs and the open file.
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    ASSERT_TRUE(written);
}

// GoogleTest builds a new fixture for each test, so files of one test are not seen by the other;
// QTemporaryDir deletes its folder on destruction.
class PngDownscalerTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return folder.filePath(name); }
    QTemporaryDir folder;
};

TEST_F(PngDownscalerTest, MatchesSmoothScalingOverWhite)
{
    struct Case {
        const char* name;
        QImage image;
        QSize target;
        bool ownEncoder; // the screenshot encoder writes no resolution chunk, Qt's writer does
    };
    // With alpha in every fifth row, halving mixes the row kinds: output row 0 averages a
    // translucent and an opaque row, while output row 1 averages rows 2 and 3, both opaque. Going
    // from 41 columns to 40 makes each output column cover 1.025 source columns.
    const Case cases[] = {
        {"opaque halved", ImageFixtures::busyImage(64, 40), {32, 20}, false},
        {"opaque halved, screenshot encoder", ImageFixtures::busyImage(64, 40), {32, 20}, true},
        {"translucent halved", translucentImage(64, 40), {32, 20}, false},
        {"translucent halved, screenshot encoder", translucentImage(64, 40), {32, 20}, true},
        {"opaque, uneven ratio", ImageFixtures::busyImage(75, 49), {36, 24}, false},
        {"translucent, uneven ratio", translucentImage(75, 49), {36, 24}, true},
        {"opaque rows with alpha among translucent ones, halved", translucentImage(64, 40, 5), {32, 20}, false},
        {"opaque rows with alpha among translucent ones, uneven", translucentImage(75, 49, 5), {36, 24}, false},
        {"a third", translucentImage(60, 33, 5), {20, 11}, false},
        {"one column less", ImageFixtures::busyImage(41, 10), {40, 10}, false},
        {"tall", translucentImage(9, 70), {3, 23}, false},
        {"same size", translucentImage(30, 20), {30, 20}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name is also the file name, so names must stay distinct and valid as file
        // names.
        const QString file = path(QString::fromLatin1(c.name) + QStringLiteral(".png"));
        ImageFixtures::writeFile(file, c.ownEncoder ? PngEncoder::encode(c.image) : ImageFixtures::encoded(c.image, "png"));
        const std::optional<QImage> fast = PngDownscaler::decode(file, c.target);
        ASSERT_TRUE(fast.has_value());
        const QImage expected = smoothlyScaled(file, c.target);
        ASSERT_EQ(fast->size(), c.target);
        ASSERT_EQ(expected.size(), c.target);
        EXPECT_EQ(fast->format(), QImage::Format_RGB32);
        // Two levels out of 255 leave room for different rounding in the two scalers.
        EXPECT_LE(largestChannelDifference(*fast, expected), 2);
        // What the JPEG writer carries over must not change.
        const QImage general = readerScaled(file, c.target);
        EXPECT_EQ(fast->dotsPerMeterX(), general.dotsPerMeterX());
        EXPECT_EQ(fast->dotsPerMeterY(), general.dotsPerMeterY());
        EXPECT_EQ(fast->colorSpace(), general.colorSpace());
        EXPECT_EQ(fast->textKeys(), general.textKeys());
    }
}

TEST_F(PngDownscalerTest, LeavesOtherFilesToTheGeneralDecoder)
{
    // The written files derive from this 40x30 picture, and 20x15 is a plain halving, so the size
    // alone gives no ground for refusal.
    const QImage opaque = ImageFixtures::busyImage(40, 30);
    QImage withColourSpace = opaque;
    withColourSpace.setColorSpace(QColorSpace::SRgb);
    QImage withText = opaque;
    withText.setText(QStringLiteral("Description"), QStringLiteral("shot"));
    // The length is passed because the data contains zero bytes; without it the array would end
    // after "MM".
    QByteArray exif("MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
    const QByteArray png = ImageFixtures::encoded(opaque, "png");

    ImageFixtures::writeFile(path("palette.png"), ImageFixtures::encoded(opaque.convertToFormat(QImage::Format_Indexed8), "png"));
    ImageFixtures::writeFile(path("grey.png"), ImageFixtures::encoded(opaque.convertToFormat(QImage::Format_Grayscale8), "png"));
    ImageFixtures::writeFile(path("deep.png"), ImageFixtures::encoded(opaque.convertToFormat(QImage::Format_RGBA64), "png"));
    ImageFixtures::writeFile(path("colour-space.png"), ImageFixtures::encoded(withColourSpace, "png"));
    ImageFixtures::writeFile(path("text.png"), ImageFixtures::encoded(withText, "png"));
    ImageFixtures::writeFile(path("truncated.png"), png.left(png.size() / 2));
    // One compressed byte near the end changed: zlib's own checksum is not read, so the
    // chunk's CRC must catch it.
    QByteArray damaged = png;
    // Counting back from the name IEND come 4 bytes of its length, 4 of the previous chunk's CRC
    // and 4 of zlib's checksum. Sixteen back is thus compressed data, 4 bytes ahead of that
    // checksum.
    const qsizetype at = damaged.indexOf("IEND") - 16;
    damaged[at] = char(damaged[at] ^ 0x01);
    ImageFixtures::writeFile(path("damaged.png"), damaged);
    ImageFixtures::writeFile(path("photo.jpg"), ImageFixtures::encoded(opaque, "jpeg"));
    ImageFixtures::writeFile(path("plain.png"), png);
    writeWithLibpng(path("interlaced.png"), opaque, {.interlaced = true});
    writeWithLibpng(path("turned.png"), opaque, {.exif = exif});
    writeWithLibpng(path("no-unit.png"), opaque, {.resolutionWithoutUnit = true});

    // plain.png is sound and is refused for its targets alone: 41 is wider than the source's 40
    // columns, and 0 is no width. missing.png is never written.
    const struct {
        const char* file;
        QSize target;
    } cases[] = {
        {"palette.png", {20, 15}},      {"grey.png", {20, 15}},       {"deep.png", {20, 15}},
        {"colour-space.png", {20, 15}}, {"text.png", {20, 15}},       {"truncated.png", {20, 15}},
        {"photo.jpg", {20, 15}},        {"interlaced.png", {20, 15}}, {"turned.png", {20, 15}},
        {"no-unit.png", {20, 15}},      {"missing.png", {20, 15}},    {"plain.png", {41, 30}},
        {"plain.png", {0, 15}},         {"damaged.png", {20, 15}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_FALSE(PngDownscaler::decode(path(QString::fromLatin1(c.file)), c.target).has_value());
    }
    // The libpng-written control is taken, so the refusals above are about what they vary.
    writeWithLibpng(path("libpng.png"), opaque, {});
    EXPECT_TRUE(PngDownscaler::decode(path("libpng.png"), {20, 15}).has_value());
}

} // namespace
