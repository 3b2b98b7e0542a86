#include "screen/ocr/LocalOCRService.h"

#include "diagnostics/AppLogger.h"
#include "model/json/StableFingerprint.h"
#include "screen/AccessibilityTreeReader.h"

#include <QElapsedTimer>

#include <cmath>

namespace LocalOCRService {
namespace {

constexpr float minimumConfidence = 0.18f;
constexpr double minimumTextHeight = 0.005;
constexpr double rowTolerance = 0.008;

using AccessibilityTreeReader::characterCount;

struct Bounds {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
};

QString boundsText(const Bounds& b)
{
    return QString::asprintf("x=%.4f y=%.4f w=%.4f h=%.4f", b.left, b.top, b.width, b.height);
}

// Four space-separated numbers, each after a two-character prefix such as "x=".
std::optional<Bounds> parseLocalBounds(const QString& text)
{
    const QStringList pieces = text.split(u' ', Qt::SkipEmptyParts);
    if (pieces.size() < 4)
        return std::nullopt;
    double values[4];
    for (int index = 0; index < 4; ++index) {
        bool ok = false;
        values[index] = pieces.at(index).mid(2).toDouble(&ok);
        if (!ok)
            return std::nullopt;
    }
    return Bounds {values[0], values[1], values[2], values[3]};
}

bool overlaps(const Bounds& n, const Bounds& e)
{
    const double overlapWidth = std::max(0.0, std::min(n.left + n.width, e.left + e.width) - std::max(n.left, e.left));
    const double overlapHeight = std::max(0.0, std::min(n.top + n.height, e.top + e.height) - std::max(n.top, e.top));
    const double horizontal = overlapWidth / std::max(std::min(n.width, e.width), 0.0001);
    const double vertical = overlapHeight / std::max(std::min(n.height, e.height), 0.0001);
    return horizontal >= 0.35 && vertical >= 0.55;
}

QString normalized(const QString& text)
{
    return text.toLower().simplified();
}

// A tall region from the image's top edge is read twice, the second time without its top
// strip (a window header), and the second reading wins where both saw the same text.
QList<std::optional<OCRRegionOfInterest>> plannedPasses(const std::optional<OCRRegionOfInterest>& region)
{
    if (!region)
        return {std::nullopt};
    const OCRRegionOfInterest& r = *region;
    if (r.top <= 0.001 && r.width <= 0.85 && r.height >= 0.45) {
        const double headerBottom = std::min(r.top + 0.2 * r.height, r.top + 0.075);
        const double bodyHeight = r.top + r.height - headerBottom;
        if (bodyHeight >= 0.25)
            return {r, OCRRegionOfInterest {r.x, headerBottom, r.width, bodyHeight}};
    }
    return {r};
}

bool readsBefore(const LocalOCRBlock& a, const LocalOCRBlock& b)
{
    const auto boundsA = parseLocalBounds(a.normalizedBounds);
    const auto boundsB = parseLocalBounds(b.normalizedBounds);
    if (!boundsA || !boundsB)
        return a.id < b.id;
    const double rowDistance = std::abs(boundsA->top - boundsB->top);
    if (rowDistance <= rowTolerance)
        return boundsA->left < boundsB->left;
    return boundsA->top < boundsB->top;
}

// Insertion sort: stable, and sound with the row tolerance, which is not transitive.
void sortIntoReadingOrder(QList<LocalOCRBlock>& blocks)
{
    for (qsizetype index = 1; index < blocks.size(); ++index) {
        LocalOCRBlock block = blocks.at(index);
        qsizetype position = index;
        while (position > 0 && readsBefore(block, blocks.at(position - 1))) {
            blocks[position] = blocks.at(position - 1);
            --position;
        }
        blocks[position] = std::move(block);
    }
}

} // namespace

LocalOCRResult recognize(TextRecognizer& recognizer, const QString& imagePath, const Options& options, const Clock& clock)
{
    QElapsedTimer elapsed;
    elapsed.start();
    const QList<std::optional<OCRRegionOfInterest>> passes = plannedPasses(options.regionOfInterest);
    QList<TextRecognitionRequest> requests;
    for (const auto& pass : passes) {
        TextRecognitionRequest request;
        request.region = pass ? std::optional<QRectF>(pass->rect()) : std::nullopt;
        request.languages = options.languages;
        request.level = options.recognitionLevel;
        request.minimumTextHeight = minimumTextHeight;
        request.usesLanguageCorrection = true;
        requests.append(request);
    }
    const QList<QList<RecognizedTextLine>> observations = recognizer.recognize(imagePath, requests);

    QList<LocalOCRBlock> blocks;
    qint64 used = 0;
    for (qsizetype passIndex = 0; passIndex < passes.size() && passIndex < observations.size(); ++passIndex) {
        const std::optional<OCRRegionOfInterest>& region = passes.at(passIndex);
        for (const RecognizedTextLine& line : observations.at(passIndex)) {
            QString text = line.text.simplified();
            if (text.isEmpty() || float(line.confidence) < minimumConfidence)
                continue;
            const qint64 remaining = options.maximumTextLength - used;
            if (blocks.size() >= options.maximumBlocks || remaining <= 0)
                break;
            Bounds bounds {line.box.x(), line.box.y(), line.box.width(), line.box.height()};
            if (region) {
                bounds = {region->x + line.box.x() * region->width, line.box.y() * region->height + region->top,
                    line.box.width() * region->width, line.box.height() * region->height};
            }
            QList<qsizetype> duplicates;
            for (qsizetype index = 0; index < blocks.size(); ++index) {
                const auto existing = parseLocalBounds(blocks.at(index).normalizedBounds);
                if (existing && overlaps(bounds, *existing))
                    duplicates.append(index);
            }
            if (!duplicates.isEmpty()) {
                if (passIndex == 0)
                    continue;
                for (auto it = duplicates.crbegin(); it != duplicates.crend(); ++it) {
                    used = std::max<qint64>(0, used - characterCount(blocks.at(*it).text));
                    blocks.removeAt(*it);
                }
            }
            const QString key = normalized(text) + QStringLiteral("|x") + QString::number(qint64(std::round(bounds.left * 200)))
                + QStringLiteral("|y") + QString::number(qint64(std::round(bounds.top * 200)));
            if (remaining < characterCount(text))
                text = AccessibilityTreeReader::leadingCharacters(text, remaining) + QStringLiteral("...");
            LocalOCRBlock block;
            block.id = QStringLiteral("ocr:") + QString::number(blocks.size()) + u':' + stableFingerprint(key);
            block.text = text;
            block.confidence = line.confidence;
            block.normalizedBounds = boundsText(bounds);
            used += characterCount(block.text);
            blocks.append(block);
        }
        if (blocks.size() >= options.maximumBlocks || used >= options.maximumTextLength)
            break;
    }
    sortIntoReadingOrder(blocks);

    LocalOCRResult result;
    result.capturedAt = clock.now();
    result.recognitionLanguages = options.languages;
    result.blocks = blocks;
    QStringList texts;
    double confidenceSum = 0;
    for (const LocalOCRBlock& block : blocks) {
        texts.append(block.text);
        confidenceSum += block.confidence;
    }
    result.textPreview = texts.join(u'\n');
    result.averageConfidence = blocks.isEmpty() ? 0 : confidenceSum / blocks.size();
    result.contentFingerprint = stableFingerprint(result.textPreview);
    AppLogger::shared().log([&] {
        return QStringLiteral("localOCR completed blocks=%1 chars=%2 confidence=%3 regions=%4 elapsedMs=%5")
            .arg(blocks.size())
            .arg(characterCount(result.textPreview))
            .arg(QString::asprintf("%.2f", result.averageConfidence))
            .arg(passes.size())
            .arg(qRound64(elapsed.nsecsElapsed() / 1e6));
    });
    return result;
}

} // namespace LocalOCRService
