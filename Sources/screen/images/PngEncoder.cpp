#include "screen/images/PngEncoder.h"

#include <QThread>
#include <QThreadPool>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Bands of rows are filtered and deflated apart, then joined into one zlib stream: each
// ends on a byte boundary with an empty stored block, which any inflater reads through.
// Eight bands keep four threads evenly busy; small pictures stay in one.
constexpr int bandCount = 8;
constexpr int minimumRowsPerBand = 32;
constexpr int maximumHelpers = 3;
// Helpers only finish bands they already hold; this is far above any of those.
constexpr auto helperDeadline = std::chrono::seconds(10);

struct Band {
    int firstRow = 0;
    int rowCount = 0;
    QByteArray deflated;
    uLong adler = 1;
    uLong rawLength = 0;
    bool ok = false;
};

struct Job {
    QImage source;
    bool alpha = false;
    std::vector<Band> bands;
    std::atomic<int> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    int done = 0;
};

// One row as PNG's filter type 1 (each byte less the same byte of the pixel to its left),
// from Format_RGB32 or Format_RGBA8888.
void filterRow(const uchar* source, int width, bool alpha, uchar* out)
{
    *out++ = 1;
    if (alpha) {
        uchar left[4] = {0, 0, 0, 0};
        for (int x = 0; x < width; ++x, source += 4, out += 4) {
            for (int c = 0; c < 4; ++c) {
                out[c] = uchar(source[c] - left[c]);
                left[c] = source[c];
            }
        }
        return;
    }
    const auto* pixels = reinterpret_cast<const QRgb*>(source);
    int red = 0;
    int green = 0;
    int blue = 0;
    for (int x = 0; x < width; ++x, out += 3) {
        const QRgb pixel = pixels[x];
        const int r = qRed(pixel);
        const int g = qGreen(pixel);
        const int b = qBlue(pixel);
        out[0] = uchar(r - red);
        out[1] = uchar(g - green);
        out[2] = uchar(b - blue);
        red = r;
        green = g;
        blue = b;
    }
}

void encodeBand(const Job& job, Band& band, bool last)
{
    const int width = job.source.width();
    const qsizetype rowBytes = 1 + qsizetype(width) * (job.alpha ? 4 : 3);
    std::vector<uchar> raw(size_t(rowBytes * band.rowCount));
    for (int y = 0; y < band.rowCount; ++y)
        filterRow(job.source.constScanLine(band.firstRow + y), width, job.alpha, raw.data() + y * rowBytes);
    band.rawLength = uLong(raw.size());
    band.adler = adler32(1, raw.data(), uInt(raw.size()));

    z_stream stream{};
    // Level 1 and a raw stream: the zlib header and checksum are written once for all bands.
    if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return;
    band.deflated.resize(qsizetype(deflateBound(&stream, uLong(raw.size())) + 16));
    stream.next_in = raw.data();
    stream.avail_in = uInt(raw.size());
    stream.next_out = reinterpret_cast<Bytef*>(band.deflated.data());
    stream.avail_out = uInt(band.deflated.size());
    const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    band.ok = last ? result == Z_STREAM_END : (result == Z_OK && stream.avail_in == 0 && stream.avail_out > 0);
    band.deflated.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
}

// Takes bands until none is left; helpers and the caller share the same loop.
void work(Job& job)
{
    const int count = int(job.bands.size());
    for (int index = job.next.fetch_add(1); index < count; index = job.next.fetch_add(1)) {
        encodeBand(job, job.bands[size_t(index)], index == count - 1);
        const std::lock_guard lock(job.mutex);
        if (++job.done == count)
            job.finished.notify_all();
    }
}

void appendChunk(QByteArray& png, const char* type, const QByteArray& data)
{
    uchar length[4];
    qToBigEndian(quint32(data.size()), length);
    png.append(reinterpret_cast<const char*>(length), 4);
    const qsizetype typeAt = png.size();
    png.append(type, 4);
    png.append(data);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.constData() + typeAt), uInt(data.size() + 4));
    uchar tail[4];
    qToBigEndian(quint32(crc), tail);
    png.append(reinterpret_cast<const char*>(tail), 4);
}

QByteArray container(const Job& job)
{
    QByteArray header(13, '\0');
    auto* h = reinterpret_cast<uchar*>(header.data());
    qToBigEndian(quint32(job.source.width()), h);
    qToBigEndian(quint32(job.source.height()), h + 4);
    h[8] = 8;                      // bits per channel
    h[9] = job.alpha ? 6 : 2;      // RGBA or RGB
    h[10] = h[11] = h[12] = 0;     // deflate, adaptive filtering, no interlace

    qsizetype deflatedSize = 0;
    for (const Band& band : job.bands)
        deflatedSize += band.deflated.size();
    QByteArray data;
    data.reserve(deflatedSize + 6);
    // CMF/FLG of a 32 KiB window at the fastest level; together a multiple of 31.
    data.append("\x78\x01", 2);
    uLong adler = 1;
    for (const Band& band : job.bands) {
        data.append(band.deflated);
        adler = adler32_combine(adler, band.adler, z_off_t(band.rawLength));
    }
    uchar checksum[4];
    qToBigEndian(quint32(adler), checksum);
    data.append(reinterpret_cast<const char*>(checksum), 4);

    QByteArray png;
    png.reserve(data.size() + 64);
    png.append("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", data);
    appendChunk(png, "IEND", QByteArray());
    return png;
}

} // namespace

QByteArray PngEncoder::encode(const QImage& image)
{
    if (image.isNull())
        return {};
    auto job = std::make_shared<Job>();
    job->alpha = image.hasAlphaChannel();
    job->source = image.convertToFormat(job->alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB32);
    if (job->source.isNull())
        return {};
    const int height = job->source.height();
    const int rowsPerBand = std::max(minimumRowsPerBand, (height + bandCount - 1) / bandCount);
    for (int row = 0; row < height; row += rowsPerBand)
        job->bands.push_back(Band{.firstRow = row, .rowCount = std::min(rowsPerBand, height - row)});

    const int helpers = std::min({int(job->bands.size()) - 1, QThread::idealThreadCount() - 1, maximumHelpers});
    for (int i = 0; i < helpers; ++i)
        QThreadPool::globalInstance()->start([job] { work(*job); });
    work(*job);
    {
        // Every band is taken by now; wait only for those helpers are still encoding.
        std::unique_lock lock(job->mutex);
        if (!job->finished.wait_for(lock, helperDeadline, [&] { return job->done == int(job->bands.size()); }))
            return {};
    }
    if (!std::all_of(job->bands.begin(), job->bands.end(), [](const Band& band) { return band.ok; }))
        return {};
    return container(*job);
}
