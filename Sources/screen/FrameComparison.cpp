#include "screen/FrameComparison.h"

#include <QList>

#include <algorithm>
#include <cmath>
#include <vector>

namespace FrameComparison {

namespace {

constexpr int features = 8; // column blocks per row (row blocks per column)
constexpr int pool = 2;     // rows (columns) pooled into one profile entry

struct Profile {
    int length = 0;
    std::vector<float> values; // length x features
};

// Luma in whole numbers: Qt's own grey conversion manages colour spaces and costs most of
// a comparison on a full-screen frame.
QImage grey(const QImage& image)
{
    if (image.format() == QImage::Format_Grayscale8)
        return image;
    const QImage::Format format = image.format();
    const QImage rgb = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
                               format == QImage::Format_ARGB32_Premultiplied
                           ? image
                           : image.convertToFormat(QImage::Format_RGB32);
    QImage out(rgb.size(), QImage::Format_Grayscale8);
    const int width = rgb.width();
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        uchar* line = out.scanLine(y);
        for (int x = 0; x < width; ++x)
            line[x] = uchar((qRed(in[x]) * 77 + qGreen(in[x]) * 150 + qBlue(in[x]) * 29) >> 8);
    }
    return out;
}

// Per pooled row: the mean grey of each of the column blocks.
Profile rowProfile(const QImage& g)
{
    Profile p;
    const int w = g.width();
    p.length = g.height() / pool;
    p.values.assign(size_t(p.length) * features, 0.f);
    for (int y = 0; y < p.length * pool; ++y) {
        const uchar* line = g.constScanLine(y);
        float* out = &p.values[size_t(y / pool) * features];
        for (int k = 0; k < features; ++k) {
            const int from = w * k / features;
            const int to = w * (k + 1) / features;
            int sum = 0;
            for (int x = from; x < to; ++x)
                sum += line[x];
            out[k] += float(sum) / float(std::max(1, to - from) * pool);
        }
    }
    return p;
}

// Per pooled column: the mean grey of each of the row blocks.
Profile columnProfile(const QImage& g)
{
    Profile p;
    const int h = g.height();
    const int w = g.width();
    p.length = w / pool;
    p.values.assign(size_t(p.length) * features, 0.f);
    // Whole-number column sums per block first: a loop the compiler vectorises.
    std::vector<int> sums(static_cast<size_t>(w));
    for (int k = 0; k < features; ++k) {
        const int from = h * k / features;
        const int to = h * (k + 1) / features;
        std::fill(sums.begin(), sums.end(), 0);
        for (int y = from; y < to; ++y) {
            const uchar* line = g.constScanLine(y);
            for (int x = 0; x < w; ++x)
                sums[size_t(x)] += line[x];
        }
        const float scale = 1.f / float(std::max(1, to - from) * pool);
        for (int x = 0; x < p.length * pool; ++x)
            p.values[size_t(x / pool) * features + k] += float(sums[size_t(x)]) * scale;
    }
    return p;
}

// True when the profile holds no structure to register against (a blank picture).
bool isFlat(const Profile& p)
{
    if (p.values.empty())
        return true;
    double mean = 0;
    for (const float v : p.values)
        mean += v;
    mean /= double(p.values.size());
    double deviation = 0;
    for (const float v : p.values)
        deviation += std::fabs(v - mean);
    return deviation / double(p.values.size()) < 0.5;
}

struct Match {
    int shift = 0;
    double confidence = 0;
    bool featureless = false;
};

// The shift s (in profile entries) with b[i] matching a[i + s] best, within ±maxShift.
Match bestShift(const Profile& a, const Profile& b, int maxShift)
{
    const int n = a.length;
    const int minimumOverlap = std::max(1, n / 8);
    maxShift = std::min(maxShift, n - minimumOverlap);
    Match match;
    if (maxShift < 0)
        return match;
    double best = INFINITY;
    double total = 0;
    int counted = 0;
    for (int s = -maxShift; s <= maxShift; ++s) {
        const int from = std::max(0, -s);
        const int to = std::min(n, n - s);
        double diff = 0;
        for (int i = from; i < to; ++i) {
            const float* pa = &a.values[size_t(i + s) * features];
            const float* pb = &b.values[size_t(i) * features];
            for (int k = 0; k < features; ++k)
                diff += std::fabs(pa[k] - pb[k]);
        }
        diff /= double(to - from) * features;
        total += diff;
        ++counted;
        if (diff < best - 1e-9 || (std::fabs(diff - best) <= 1e-9 && std::abs(s) < std::abs(match.shift))) {
            best = diff;
            match.shift = s;
        }
    }
    const double mean = total / std::max(1, counted);
    if (mean < 0.5) {
        // No structure to register against: every shift looks alike.
        match.featureless = true;
        match.shift = 0;
        return match;
    }
    match.confidence = std::clamp(1.0 - best / mean, 0.0, 1.0);
    return match;
}

} // namespace

std::optional<TranslationEstimate> performTranslation(const QImage& from, const QImage& to)
{
    if (from.isNull() || to.isNull() || from.size() != to.size() || from.height() < 2 * pool || from.width() < 2 * pool)
        return std::nullopt;
    const QImage a = grey(from);
    const QImage b = grey(to);
    const Profile rowsA = rowProfile(a);
    const Profile rowsB = rowProfile(b);
    // A blank picture cannot be registered against anything, nor anything against it.
    if (isFlat(rowsA) != isFlat(rowsB))
        return std::nullopt;
    const Match vertical = bestShift(rowsA, rowsB, a.height() / pool);
    // Columns are compared over the rows both images show once the vertical shift is
    // undone; over all rows a vertical scroll reads as a sideways one.
    const int rows = a.height() - std::abs(vertical.shift) * pool;
    const int topA = std::max(0, vertical.shift) * pool;
    const int topB = std::max(0, -vertical.shift) * pool;
    const Match horizontal = rows >= 2 * pool
        ? bestShift(columnProfile(a.copy(0, topA, a.width(), rows)), columnProfile(b.copy(0, topB, b.width(), rows)),
                    std::max(1, a.width() / pool / 20))
        : Match{};
    TranslationEstimate estimate;
    // b shows at row r what a showed at row r + s: the content moved by -s.
    estimate.y = -double(vertical.shift * pool);
    estimate.x = -double(horizontal.shift * pool);
    estimate.confidence = vertical.featureless ? 0.f : float(vertical.confidence);
    return estimate;
}

Bands bands(int h)
{
    Bands result;
    result.height = h >= 240 ? h / 3 : (h <= 80 ? h : 80);
    const int free = std::max(0, h - result.height);
    result.tops = {0, free / 4, free / 2, free * 3 / 4, free};
    return result;
}

std::optional<TranslationEstimate> estimateTranslation(const QImage& colourA, const QImage& colourB)
{
    if (colourA.size() != colourB.size() || colourA.isNull())
        return std::nullopt;
    // Grey once: the bands overlap, and converting each band again costs most of the time.
    const QImage a = grey(colourA);
    const QImage b = grey(colourB);
    const int h = a.height();
    const int w = a.width();
    const Bands layout = bands(h);
    QList<TranslationEstimate> passing;
    for (const int top : layout.tops) {
        const QRect rect(0, top, w, layout.height);
        if (!a.rect().contains(rect))
            continue;
        const auto estimate = performTranslation(a.copy(rect), b.copy(rect));
        if (!estimate)
            continue;
        if (std::fabs(estimate->x) <= 0.02 * w && std::fabs(estimate->y) <= 0.9 * h && estimate->confidence >= 0.2f)
            passing.append(*estimate);
    }
    if (passing.isEmpty())
        return performTranslation(a, b);
    QList<double> ys;
    for (const auto& e : passing)
        ys.append(e.y);
    std::sort(ys.begin(), ys.end());
    const double median = ys[ys.size() / 2];
    QList<TranslationEstimate> agreeing;
    for (const auto& e : passing) {
        if (std::fabs(e.y - median) <= 8)
            agreeing.append(e);
    }
    if (agreeing.size() <= 2)
        return performTranslation(a, b);
    TranslationEstimate mean;
    double confidence = 0;
    for (const auto& e : agreeing) {
        mean.x += e.x;
        mean.y += e.y;
        confidence += e.confidence;
    }
    mean.x /= agreeing.size();
    mean.y /= agreeing.size();
    mean.confidence = float(confidence / agreeing.size());
    return mean;
}

VisualDifference visualDifferenceMetrics(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return {1, 1};
    const QImage ta = a.scaled(64, 36, Qt::IgnoreAspectRatio, Qt::FastTransformation).convertToFormat(QImage::Format_Grayscale8);
    const QImage tb = b.scaled(64, 36, Qt::IgnoreAspectRatio, Qt::FastTransformation).convertToFormat(QImage::Format_Grayscale8);
    if (ta.isNull() || tb.isNull())
        return {1, 1};
    qint64 sum = 0;
    int changed = 0;
    for (int y = 0; y < 36; ++y) {
        const uchar* la = ta.constScanLine(y);
        const uchar* lb = tb.constScanLine(y);
        for (int x = 0; x < 64; ++x) {
            const int d = std::abs(int(la[x]) - int(lb[x]));
            sum += d;
            if (d >= 18)
                ++changed;
        }
    }
    return {double(sum) / (2304.0 * 255.0), double(changed) / 2304.0};
}

} // namespace FrameComparison
