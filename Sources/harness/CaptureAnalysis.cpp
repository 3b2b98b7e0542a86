/*
 * Examines a series of captured frames in two independent ways and writes the results to files. By
 * colour, each frame is shrunk to a small signature, which analyze() compares with the expected
 * page colours and with the other frames. By text, recognizeContentIDs() spreads the files over up
 * to three threads, each running readFiles(), and merges the expected IDs they find. The remaining
 * methods store frame copies, the difference matrix and a contact sheet, and throw FileError when
 * a file cannot be written.
 */
#include "harness/CaptureAnalysis.h"

#include "diagnostics/AppLogger.h"
#include "platform/PrivateFiles.h"
#include "platform/screen/TextRecognizer.h"
#include "screen/ocr/LocalOCRService.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFuture>
#include <QPainter>
#include <QPromise>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>

namespace {

// A signature has 64 x 40 = 2560 samples, whatever the size of the frame.
constexpr int signatureWidth = 64;
constexpr int signatureHeight = 40;
constexpr double pageColorDistance = 0.25;
// The share of samples that must lie near a page colour: 12% of 2560 is 307.2, so 308 samples are
// enough and 307 are not.
constexpr double pageShare = 0.12;
constexpr int cellWidth = 300;
constexpr int cellHeight = 210;
constexpr int columns = 4;

// Straight-line distance between two colours with channels from 0 to 1. It runs from 0 for equal
// colours to about 1.732 between black and white.
double distance(const CaptureAnalysis::Sample& a, const CaptureAnalysis::Sample& b)
{
    const double red = a[0] - b[0];
    const double green = a[1] - b[1];
    const double blue = a[2] - b[2];
    return std::sqrt(red * red + green * green + blue * blue);
}

using ContentMap = QMap<QString, QSet<QString>>;

// The 17-pixel rows often escape the fast engine at their own size and beside the
// coloured bands; a frame that yields no ID, or fewer than the rows it shows, is read again
// at twice the size with only its dark, neutral pixels (the rows' text) kept black.
QImage preparedForRows(const QImage& frame)
{
    // RGB32 stores each pixel as one QRgb, which the cast of the scan line below relies on.
    QImage image = frame.convertToFormat(QImage::Format_RGB32)
                       .scaled(frame.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            // The brightest channel decides, so a strong colour is dropped even if its other
            // channels are dark: (200, 0, 0) turns white, while (60, 60, 60) turns black. A value
            // of exactly 110 turns white.
            const int brightest = std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)});
            line[x] = brightest < 110 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
        }
    }
    return image;
}

std::optional<QSet<QString>> readPrepared(TextRecognizer& recognizer, const QString& path, const QStringList& expected,
                                          const LocalOCRService::Options& options)
{
    // An empty optional means the second reading could not be made, which differs from a reading
    // that found no ID. Either way the caller keeps what it had.
    const QImage image(path);
    if (image.isNull())
        return std::nullopt;
    // The recognizer works from a path, so the prepared image needs a file. The folder and the
    // file are removed when this object goes out of scope.
    QTemporaryDir folder;
    if (!folder.isValid())
        return std::nullopt;
    const QString prepared = folder.filePath(QStringLiteral("rows.png"));
    if (!preparedForRows(image).save(prepared, "PNG"))
        return std::nullopt;
    const LocalOCRResult result = LocalOCRService::recognize(recognizer, prepared, options);
    return CaptureAnalysis::contentIDsIn(result.textPreview, expected);
}

ContentMap readFiles(QList<QString> paths, QStringList expected, std::shared_ptr<TextRecognizer> recognizer, AppLogger* logger)
{
    LocalOCRService::Options options;
    options.languages = {QStringLiteral("en-US")};
    options.maximumBlocks = 160;
    options.maximumTextLength = 12000;
    options.recognitionLevel = TextRecognitionLevel::fast;
    ContentMap found;
    for (const QString& path : paths) {
        try {
            const LocalOCRResult result = LocalOCRService::recognize(*recognizer, path, options);
            QSet<QString> ids = CaptureAnalysis::contentIDsIn(result.textPreview, expected);
            // Counts the rows the recognizer noticed, whether or not their IDs were readable. If
            // "ORDER" occurs three times but only two IDs were found, the frame is read again.
            const qsizetype rowsSeen = CaptureAnalysis::canonicalContentText(result.textPreview).count(QLatin1String("ORDER"));
            if (ids.isEmpty() || rowsSeen > ids.size()) {
                // The second reading can only add IDs; those of the first are kept.
                if (const auto more = readPrepared(*recognizer, path, expected, options))
                    ids.unite(*more);
            }
            found.insert(path, ids);
        } catch (const std::exception& error) {
            const QString message = QString::fromUtf8(error.what());
            logger->log([&] {
                return QStringLiteral("screenCaptureRegression contentOCRFailed file=%1 message=%2")
                    .arg(QFileInfo(path).fileName(), message);
            });
            // A file that failed still gets an entry, with no IDs, and the remaining files are
            // read as usual.
            found.insert(path, {});
        }
    }
    return found;
}

} // namespace

QList<CaptureAnalysis::Sample> CaptureAnalysis::colorSignature(const QImage& image)
{
    if (image.isNull())
        return {};
    // This format fixes the byte order as red, green, blue, alpha on any machine, so the samples
    // can be read by byte position below.
    QImage buffer(signatureWidth, signatureHeight, QImage::Format_RGBA8888_Premultiplied);
    buffer.fill(0);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter painter(&buffer);
        // Without smoothing, samples take their colour from the frame instead of a blend of
        // neighbours. The frame is stretched to 64 x 40 without regard to its proportions.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(QRect(0, 0, signatureWidth, signatureHeight), image);
    }
    QList<Sample> samples;
    samples.reserve(signatureWidth * signatureHeight);
    for (int y = 0; y < signatureHeight; ++y) {
        const uchar* line = buffer.constScanLine(y);
        for (int x = 0; x < signatureWidth; ++x) {
            const uchar* pixel = line + 4 * x;
            samples.append({pixel[0] / 255.0, pixel[1] / 255.0, pixel[2] / 255.0});
        }
    }
    return samples;
}

double CaptureAnalysis::differenceScore(const QList<Sample>& a, const QList<Sample>& b)
{
    // Signatures that cannot be compared score 1.0. Real scores stay below that: black against
    // white gives 1.732 / 3, about 0.577.
    if (a.isEmpty() || a.size() != b.size())
        return 1.0;
    double sum = 0;
    for (qsizetype k = 0; k < a.size(); ++k)
        sum += distance(a.at(k), b.at(k));
    return sum / (3.0 * double(a.size()));
}

CaptureAnalysis::Analysis CaptureAnalysis::analyze(const QList<QImage>& frames, const QList<QColor>& pageColors)
{
    Analysis analysis;
    QList<QList<Sample>> signatures;
    for (const QImage& frame : frames)
        signatures.append(colorSignature(frame));
    QList<Sample> colors;
    for (const QColor& color : pageColors)
        colors.append({color.redF(), color.greenF(), color.blueF()});
    // A frame counts once for each page whose colour covers enough of it, so the page counts can
    // add up to more than the number of frames. An unreadable frame has an empty signature; the
    // loop condition then skips the division, and the frame counts as showing no page.
    for (const QList<Sample>& signature : signatures) {
        bool shown = false;
        for (qsizetype page = 0; page < colors.size() && !signature.isEmpty(); ++page) {
            qsizetype near = 0;
            for (const Sample& sample : signature) {
                if (distance(sample, colors.at(page)) <= pageColorDistance)
                    ++near;
            }
            if (double(near) / double(signature.size()) >= pageShare) {
                // Pages are numbered from 1 in the keys, so the first colour is "1".
                analysis.pageFrameCounts[QString::number(page + 1)] += 1;
                shown = true;
            }
        }
        if (!shown)
            ++analysis.framesWithNoPage;
    }
    // Gives one score fewer than there are frames, and none for a single frame.
    for (qsizetype k = 1; k < signatures.size(); ++k)
        analysis.adjacentDifferenceScores.append(differenceScore(signatures.at(k - 1), signatures.at(k)));
    // The full square is computed, both halves included. The diagonal is 0, except for an
    // unreadable frame, which scores 1.0 even against itself.
    for (const QList<Sample>& row : signatures) {
        QList<double> scores;
        for (const QList<Sample>& column : signatures)
            scores.append(differenceScore(row, column));
        analysis.matrix.append(scores);
    }
    return analysis;
}

QString CaptureAnalysis::canonicalContentText(const QString& text)
{
    QString kept;
    // Works on whole code points, so characters beyond the 16-bit range are not split. Spaces and
    // punctuation are dropped: "Order-12 a" becomes "ORDER12A".
    for (const char32_t scalar : text.toUcs4()) {
        if (QChar::isLetterOrNumber(scalar) || QChar::isMark(scalar))
            kept += QString::fromUcs4(&scalar, 1);
    }
    return kept.toUpper();
}

QSet<QString> CaptureAnalysis::contentIDsIn(const QString& recognized, const QStringList& expected)
{
    const QString canonical = canonicalContentText(recognized);
    QSet<QString> found;
    for (const QString& id : expected) {
        // Both sides are reduced the same way, so spacing, hyphens and case misread by the
        // recognizer do not matter. The match is by substring, and the set holds the ID in the
        // caller's spelling.
        if (canonical.contains(canonicalContentText(id)))
            found.insert(id);
    }
    return found;
}

QList<QList<int>> CaptureAnalysis::workerPositions(int count)
{
    // Positions are dealt out in turn: 7 gives {0, 3, 6}, {1, 4} and {2, 5}. Fewer than three
    // files get one worker each, and a count of 0 gives no workers.
    const int workers = std::min(count, 3);
    QList<QList<int>> assignment(workers);
    for (int position = 0; position < count; ++position)
        assignment[position % workers].append(position);
    return assignment;
}

QCoro::Task<QMap<QString, QSet<QString>>> CaptureAnalysis::recognizeContentIDs(QStringList paths, QStringList expected,
    std::shared_ptr<TextRecognizer> recognizer, AppLogger* logger)
{
    ContentMap merged;
    if (paths.isEmpty())
        co_return merged;
    QList<QFuture<ContentMap>> futures;
    QList<QThread*> threads;
    for (const QList<int>& positions : workerPositions(int(paths.size()))) {
        QList<QString> own;
        for (const int position : positions)
            own.append(paths.at(position));
        // The thread's function shares ownership of the promise, so it stays alive until the
        // result has been delivered.
        auto promise = std::make_shared<QPromise<ContentMap>>();
        futures.append(promise->future());
        // Paths and expected IDs are copied for each thread, but the recognizer and the logger are
        // shared. Both must bear use from several threads at once, and the logger must outlive
        // them.
        QThread* thread = QThread::create([promise, own, expected, recognizer, logger] {
            promise->start();
            promise->addResult(readFiles(own, expected, recognizer, logger));
            promise->finish();
        });
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        threads.append(thread);
        thread->start();
    }
    // All threads are already running, so awaiting them in order takes about as long as the
    // slowest. Only the coroutine touches the merged map, which therefore needs no lock.
    for (QFuture<ContentMap>& future : futures) {
        const ContentMap part = co_await future;
        for (auto it = part.cbegin(); it != part.cend(); ++it)
            merged[it.key()].unite(it.value());
    }
    co_return merged;
}

QStringList CaptureAnalysis::copyFrames(const QStringList& framePaths, const QString& prefix, const QString& folder)
{
    QStringList copies;
    for (qsizetype i = 0; i < framePaths.size(); ++i) {
        // Numbers start at 1 and are padded to two digits, as in "-01.png"; the hundredth frame
        // simply gets three.
        const QString destination =
            folder + QLatin1Char('/') + prefix + QStringLiteral("-%1.png").arg(i + 1, 2, 10, QLatin1Char('0'));
        QString error;
        // The bytes are copied without decoding, up to 256 MiB per file. The first failure throws
        // and leaves the copies already made in place.
        const std::optional<QByteArray> bytes = PrivateFiles::readRegularFile(framePaths.at(i), 256 * 1024 * 1024, &error);
        if (!bytes)
            throw FileError(QStringLiteral("cannot read %1: %2").arg(framePaths.at(i), error.isEmpty() ? QStringLiteral("missing") : error));
        if (!PrivateFiles::writeAtomically(destination, *bytes, &error))
            throw FileError(error);
        copies.append(destination);
    }
    return copies;
}

QByteArray CaptureAnalysis::differenceMatrixText(const QList<QList<double>>& matrix)
{
    QStringList lines;
    for (const QList<double>& row : matrix) {
        QStringList values;
        // Four decimals, separated by commas, with no header row or column.
        for (const double value : row)
            values.append(QString::asprintf("%.4f", value));
        lines.append(values.join(QLatin1Char(',')));
    }
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

QString CaptureAnalysis::writeDifferenceMatrix(const QList<QList<double>>& matrix, const QString& folder)
{
    const QString path = folder + QStringLiteral("/difference-matrix.csv");
    QString error;
    if (!PrivateFiles::writeAtomically(path, differenceMatrixText(matrix), &error))
        throw FileError(error);
    return path;
}

QImage CaptureAnalysis::contactSheet(const QList<QImage>& frames)
{
    // Rounds up to whole rows: 5 frames need (5 + 3) / 4 = 2. Without frames one black row
    // remains, so the image is never empty.
    const int rows = std::max<int>(1, int((frames.size() + columns - 1) / columns));
    QImage sheet(columns * cellWidth, rows * cellHeight, QImage::Format_RGB32);
    sheet.fill(Qt::black);
    QPainter painter(&sheet);
    QFont label = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    label.setStyleHint(QFont::Monospace);
    label.setPixelSize(12);
    label.setWeight(QFont::DemiBold);
    painter.setFont(label);
    painter.setPen(Qt::white);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const QRect cell(cellWidth * int(i % columns), cellHeight * int(i / columns), cellWidth, cellHeight);
        // Leaves a 6-pixel margin at the sides and 22 pixels above and below. The frame is
        // stretched into the remaining 288 x 166 pixels, and its label is drawn in the strip above
        // it.
        painter.drawImage(cell.adjusted(6, 22, -6, -22), frames.at(i));
        painter.drawText(QPointF(cell.left() + 8, cell.top() + 16), QString::asprintf("Frame %02d", int(i + 1)));
    }
    return sheet;
}

QString CaptureAnalysis::writeContactSheet(const QList<QImage>& frames, const QString& folder, const QString& fileName)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Encoded in memory first, so a failed encoding throws before any file is touched.
    if (!contactSheet(frames).save(&buffer, "PNG"))
        throw FileError(QStringLiteral("cannot encode ") + fileName);
    const QString path = folder + QLatin1Char('/') + fileName;
    QString error;
    if (!PrivateFiles::writeAtomically(path, png, &error))
        throw FileError(error);
    return path;
}
