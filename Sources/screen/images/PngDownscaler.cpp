#include "screen/images/PngDownscaler.h"

#include <QFile>
#include <QImageReader>

#include <png.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

namespace {

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlace = 0;
    png_uint_32 chunks = 0; // PNG_INFO_* flags of the ancillary chunks before the pixels
    png_uint_32 resolutionX = 0;
    png_uint_32 resolutionY = 0;
    int resolutionUnit = PNG_RESOLUTION_UNKNOWN;
};

constexpr png_uint_32 orientationChunks = PNG_INFO_eXIf;
// Chunks that the general decoder turns into colour space or transparency; an opaque
// image keeps them in its JPEG, so such files go the general way. A resolution in dots
// per metre is carried over here.
constexpr png_uint_32 metadataChunks = PNG_INFO_iCCP | PNG_INFO_sRGB | PNG_INFO_gAMA | PNG_INFO_cHRM | PNG_INFO_tRNS
                                       | PNG_INFO_sBIT | PNG_INFO_oFFs;

// Each source pixel (or row) falls into one output pixel, or straddles two: `weight0` of it
// belongs to `first`, `weight1` to the next. Lengths are whole numbers: a source pixel is
// target/g long and an output pixel source/g (g their greatest common divisor), so a
// halving has weights of 1 and an output pixel of length 2.
struct Span {
    int first = 0;
    quint32 weight0 = 0;
    quint32 weight1 = 0;
    bool ends = false; // the pixel reaches the end of `first`
};

struct Axis {
    std::vector<Span> spans;
    quint32 outputLength = 1;
    int factor = 0; // source pixels per output pixel when that is a whole number, else 0
};

Axis axis(int source, int target)
{
    Axis result;
    const int divisor = std::gcd(source, target);
    const qint64 sourceLength = target / divisor;
    const qint64 outputLength = source / divisor;
    result.outputLength = quint32(outputLength);
    result.factor = sourceLength == 1 ? int(outputLength) : 0;
    result.spans.resize(size_t(source));
    for (int i = 0; i < source; ++i) {
        const qint64 begin = i * sourceLength;
        const int first = int(begin / outputLength);
        const qint64 inFirst = std::min(begin + sourceLength, (first + 1) * outputLength) - begin;
        const bool ends = begin + inFirst == (first + 1) * outputLength;
        result.spans[size_t(i)] = {first, quint32(inFirst), quint32(sourceLength - inFirst), ends};
    }
    return result;
}

// A pixel over white: what drawing it premultiplied on a white page gives. `bgr`: the
// bytes of a Format_RGB32 pixel in memory (blue first), whose fourth byte is ignored.
template<bool translucent, bool bgr = false>
inline void flattened(const png_byte* pixel, quint32& red, quint32& green, quint32& blue)
{
    red = pixel[bgr ? 2 : 0];
    green = pixel[1];
    blue = pixel[bgr ? 0 : 2];
    if constexpr (translucent) {
        const quint32 clear = 255u - pixel[3];
        if (clear != 0) {
            const auto over = [clear](quint32 value) {
                const quint32 t = (255u - value) * clear + 128u; // rounded division by 255
                return value + ((t + (t >> 8)) >> 8);
            };
            red = over(red);
            green = over(green);
            blue = over(blue);
        }
    }
}

// Area-averages rows as they arrive, keeping one reduced row and two output rows in progress.
// Sums are whole numbers, divided once per output pixel.
class AreaScaler {
public:
    // `memoryRows`: rows come as Format_RGB32 pixels (four bytes, blue first, opaque).
    AreaScaler(QSize source, QSize target, int channels, bool memoryRows = false)
        : m_channels(memoryRows ? 4 : channels)
        , m_memoryRows(memoryRows)
        , m_target(target)
        , m_columns(axis(source.width(), target.width()))
        , m_rows(axis(source.height(), target.height()))
        , m_input(memoryRows ? 0 : size_t(source.width()) * size_t(channels))
        , m_reduced(size_t(target.width() + 1) * 3)
        , m_current(size_t(target.width()) * 3)
        , m_next(size_t(target.width()) * 3)
        , m_output(target, QImage::Format_RGB32)
    {
        m_area = quint64(m_columns.outputLength) * m_rows.outputLength;
        m_inverseArea = 1.0 / double(m_area);
        if ((m_area & (m_area - 1)) == 0)
            m_areaShift = std::countr_zero(m_area);
    }

    // False when a sum could overflow: sizes whose ratio has no small terms.
    bool isValid() const { return !m_output.isNull() && m_area * 255u <= 0xffffffffu; }
    png_bytep row() { return m_input.data(); }

    void addRow() { addRow(m_input.data()); }

    // A row of the source, read in place.
    void addRow(const png_byte* row)
    {
        m_row = row;
        const Span& span = m_rows.spans[size_t(m_sourceRow)];
        if (m_columns.factor != 0 && m_rows.factor != 0) {
            // Whole-number ratios (a halving): rows add straight into the output row.
            reduce(m_current.data(), !m_currentEmpty);
            m_currentEmpty = false;
        } else {
            reduce(m_reduced.data(), false);
            accumulate(m_current, m_currentEmpty, span.weight0);
            if (span.weight1 != 0)
                accumulate(m_next, m_nextEmpty, span.weight1);
        }
        ++m_sourceRow;
        const bool lastOfOutputRow = size_t(m_sourceRow) == m_rows.spans.size()
                                     || m_rows.spans[size_t(m_sourceRow)].first != span.first;
        if (lastOfOutputRow) {
            emitRow(span.first);
            std::swap(m_current, m_next);
            m_currentEmpty = m_nextEmpty;
            m_nextEmpty = true;
        }
    }

    QImage take() { return std::move(m_output); }

private:
    bool rowIsOpaque() const
    {
        // Whole pixels ANDed together (the compiler vectorises this); the alpha byte must stay 0xff.
        quint32 all = 0xffffffffu;
        const png_byte* pixel = m_row;
        for (size_t i = 0; i + 4 <= m_input.size(); i += 4) {
            quint32 word;
            std::memcpy(&word, pixel + i, 4);
            all &= word;
        }
        png_byte bytes[4];
        std::memcpy(bytes, &all, 4);
        return bytes[3] == 0xff;
    }

    void reduce(quint32* out, bool add)
    {
        if (m_memoryRows)
            reduce<4, false, true>(out, add);
        else if (m_channels == 3)
            reduce<3, false>(out, add);
        else if (rowIsOpaque())
            reduce<4, false>(out, add);
        else
            reduce<4, true>(out, add);
    }

    template<int channels, bool translucent, bool bgr = false>
    void reduce(quint32* out, bool add)
    {
        const png_byte* pixel = m_row;
        const int width = m_target.width();
        quint32 red, green, blue;
        const int factor = m_columns.factor;
        if (factor == 2) {
            quint32 red2, green2, blue2;
            for (int x = 0; x < width; ++x, out += 3, pixel += 2 * channels) {
                flattened<translucent, bgr>(pixel, red, green, blue);
                flattened<translucent, bgr>(pixel + channels, red2, green2, blue2);
                if (add) {
                    out[0] += red + red2;
                    out[1] += green + green2;
                    out[2] += blue + blue2;
                } else {
                    out[0] = red + red2;
                    out[1] = green + green2;
                    out[2] = blue + blue2;
                }
            }
            return;
        }
        if (factor != 0) {
            for (int x = 0; x < width; ++x, out += 3) {
                quint32 sumRed = 0, sumGreen = 0, sumBlue = 0;
                for (int k = 0; k < factor; ++k, pixel += channels) {
                    flattened<translucent, bgr>(pixel, red, green, blue);
                    sumRed += red;
                    sumGreen += green;
                    sumBlue += blue;
                }
                if (add) {
                    out[0] += sumRed;
                    out[1] += sumGreen;
                    out[2] += sumBlue;
                } else {
                    out[0] = sumRed;
                    out[1] = sumGreen;
                    out[2] = sumBlue;
                }
            }
            return;
        }
        // Only into the reduced row. Sums stay in registers until their output pixel is
        // complete; what a straddling pixel gives the next one starts that one's sums.
        quint32 sumRed = 0, sumGreen = 0, sumBlue = 0;
        for (const Span& span : m_columns.spans) {
            flattened<translucent, bgr>(pixel, red, green, blue);
            sumRed += span.weight0 * red;
            sumGreen += span.weight0 * green;
            sumBlue += span.weight0 * blue;
            if (span.ends) {
                quint32* sum = out + size_t(span.first) * 3;
                sum[0] = sumRed;
                sum[1] = sumGreen;
                sum[2] = sumBlue;
                sumRed = span.weight1 * red;
                sumGreen = span.weight1 * green;
                sumBlue = span.weight1 * blue;
            }
            pixel += channels;
        }
    }

    void accumulate(std::vector<quint32>& sums, bool& empty, quint32 weight)
    {
        const quint32* reduced = m_reduced.data();
        quint32* out = sums.data();
        const size_t count = sums.size();
        if (empty) {
            for (size_t k = 0; k < count; ++k)
                out[k] = weight * reduced[k];
            empty = false;
        } else {
            for (size_t k = 0; k < count; ++k)
                out[k] += weight * reduced[k];
        }
    }

    void emitRow(int y)
    {
        auto* line = reinterpret_cast<QRgb*>(m_output.scanLine(y));
        const quint32* sum = m_current.data();
        const quint32 half = quint32(m_area / 2);
        if (m_areaShift >= 0) {
            const int shift = m_areaShift;
            for (int x = 0; x < m_target.width(); ++x, sum += 3)
                line[x] = qRgb(int((sum[0] + half) >> shift), int((sum[1] + half) >> shift), int((sum[2] + half) >> shift));
            return;
        }
        // The small bias keeps exact halves from falling below by a rounding error of the product.
        const auto toByte = [this, half](quint32 value) {
            return std::min(255, int((double(value) + double(half)) * m_inverseArea + 1e-9));
        };
        for (int x = 0; x < m_target.width(); ++x, sum += 3)
            line[x] = qRgb(toByte(sum[0]), toByte(sum[1]), toByte(sum[2]));
    }

    int m_channels;
    bool m_memoryRows = false;
    const png_byte* m_row = nullptr;
    QSize m_target;
    Axis m_columns;
    Axis m_rows;
    quint64 m_area = 1;
    double m_inverseArea = 1;
    int m_areaShift = -1; // when the area is a power of two
    std::vector<png_byte> m_input;
    std::vector<quint32> m_reduced;
    std::vector<quint32> m_current;
    std::vector<quint32> m_next;
    bool m_currentEmpty = true;
    bool m_nextEmpty = true;
    QImage m_output;
    int m_sourceRow = 0;
};

// The functions calling setjmp keep no C++ object of their own, so a longjmp skips no destructor.
bool readHeader(png_structp png, png_infop info, FILE* file, Header* header)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_read_info(png, info);
    png_get_IHDR(png, info, &header->width, &header->height, &header->bitDepth, &header->colorType,
                 &header->interlace, nullptr, nullptr);
    header->chunks = png_get_valid(png, info, orientationChunks | metadataChunks);
    png_get_pHYs(png, info, &header->resolutionX, &header->resolutionY, &header->resolutionUnit);
    return true;
}

bool readRows(png_structp png, png_infop info, png_uint_32 height, AreaScaler* scaler, int* textCount)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, scaler->row(), nullptr);
        scaler->addRow();
    }
    // Text after the pixels counts too, and the end checks the data's integrity.
    png_read_end(png, info);
    *textCount = png_get_text(png, info, nullptr, nullptr);
    return true;
}

struct ReadStruct {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadStruct() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// Failures end in the caller's setjmp; the general decoder reports them if it fails too.
[[noreturn]] void quietError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

} // namespace

std::optional<QImage> PngDownscaler::scale(const QImage& image, QSize target)
{
    if (image.isNull() || image.hasAlphaChannel() || target.width() < 1 || target.height() < 1
        || target.width() > image.width() || target.height() > image.height())
        return std::nullopt;
    // The same pixels the stored PNG holds (RGB32 written as RGB), so the result is what
    // decoding that file would give. The rows are read where they are.
    const QImage source = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    if (source.isNull())
        return std::nullopt;
    AreaScaler scaler(source.size(), target, 3, Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    if (!scaler.isValid())
        return std::nullopt;
    if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        for (int y = 0; y < source.height(); ++y)
            scaler.addRow(source.constScanLine(y));
        return scaler.take();
    }
    const int width = source.width();
    for (int y = 0; y < source.height(); ++y) {
        const auto* pixels = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        png_bytep out = scaler.row();
        for (int x = 0; x < width; ++x, out += 3) {
            const QRgb pixel = pixels[x];
            out[0] = png_byte(qRed(pixel));
            out[1] = png_byte(qGreen(pixel));
            out[2] = png_byte(qBlue(pixel));
        }
        scaler.addRow();
    }
    return scaler.take();
}

std::optional<QImage> PngDownscaler::decode(const QString& path, QSize target)
{
    if (target.width() < 1 || target.height() < 1)
        return std::nullopt;
    std::unique_ptr<FILE, FileCloser> file(std::fopen(QFile::encodeName(path).constData(), "rb"));
    if (!file)
        return std::nullopt;
    ReadStruct read;
    read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, ignoreWarning);
    if (!read.png)
        return std::nullopt;
    // Every compressed byte is already covered by its chunk's CRC, which is still checked;
    // zlib's second checksum over the inflated rows cost an eighth of the decoding.
    png_set_option(read.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    read.info = png_create_info_struct(read.png);
    Header header;
    if (!read.info || !readHeader(read.png, read.info, file.get(), &header))
        return std::nullopt;
    const bool rgb = header.colorType == PNG_COLOR_TYPE_RGB;
    if (header.bitDepth != 8 || header.interlace != PNG_INTERLACE_NONE
        || (!rgb && header.colorType != PNG_COLOR_TYPE_RGB_ALPHA) || (header.chunks & orientationChunks))
        return std::nullopt;
    // Flattening an image with alpha drops what its metadata says; an opaque one keeps it.
    const bool resolution = header.resolutionX > 0 && header.resolutionY > 0;
    if (rgb && ((header.chunks & metadataChunks) || (resolution && header.resolutionUnit != PNG_RESOLUTION_METER)))
        return std::nullopt;
    const QSize source(int(std::min<png_uint_32>(header.width, INT_MAX)),
                       int(std::min<png_uint_32>(header.height, INT_MAX)));
    if (target.width() > source.width() || target.height() > source.height())
        return std::nullopt;
    // What the general decoder refuses to allocate stays refused.
    const int limitMB = QImageReader::allocationLimit();
    if (limitMB > 0 && qint64(source.width()) * source.height() * 4 > qint64(limitMB) * 1024 * 1024)
        return std::nullopt;

    AreaScaler scaler(source, target, rgb ? 3 : 4);
    if (!scaler.isValid())
        return std::nullopt;
    int textCount = 0;
    if (!readRows(read.png, read.info, header.height, &scaler, &textCount))
        return std::nullopt;
    if (rgb && textCount > 0)
        return std::nullopt;
    QImage image = scaler.take();
    if (rgb && resolution) {
        // As the general decoder does: the same picture on the same physical size.
        image.setDotsPerMeterX(int(std::min<qint64>(qint64(header.resolutionX) * target.width() / source.width(), INT_MAX)));
        image.setDotsPerMeterY(
            int(std::min<qint64>(qint64(header.resolutionY) * target.height() / source.height(), INT_MAX)));
    }
    return image;
}
