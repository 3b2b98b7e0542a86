#pragma once

#include <QColor>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <exception>
#include <memory>

class AppLogger;
class TextRecognizer;

// The evidence of a screen-capture regression run: which test page each frame shows (by
// colour), how much frames differ, which content IDs text recognition reads, and the
// files a developer looks at (frame copies, a difference matrix, contact sheets).
namespace CaptureAnalysis {

using Sample = std::array<double, 3>;
// 2,560 samples of the frame drawn at 64 × 40; empty without a picture.
QList<Sample> colorSignature(const QImage& image);
// Mean sample distance / 3 (0 … about 0.577); 1.0 when the two cannot be compared.
double differenceScore(const QList<Sample>& a, const QList<Sample>& b);

struct Analysis {
    // Page number ("1" …) → frames that show it; pages no frame shows have no key.
    QMap<QString, int> pageFrameCounts;
    int framesWithNoPage = 0;
    QList<double> adjacentDifferenceScores;
    QList<QList<double>> matrix;
};
// A frame shows a page when at least 12 % of its samples lie within 0.25 of its colour.
Analysis analyze(const QList<QImage>& frames, const QList<QColor>& pageColors);

// Letters, marks and digits only, upper-cased: spacing and punctuation never decide a match.
QString canonicalContentText(const QString& text);
// The IDs of `expected` whose canonical text occurs in the canonical `recognized` text.
QSet<QString> contentIDsIn(const QString& recognized, const QStringList& expected);
// Up to three workers; worker w takes the positions p with p mod workers = w.
QList<QList<int>> workerPositions(int count);

// Reads every file with on-device text recognition (English, fast) on up to three
// threads. A file whose recognition fails maps to an empty set and is logged.
QCoro::Task<QMap<QString, QSet<QString>>> recognizeContentIDs(QStringList paths, QStringList expected,
                                                              std::shared_ptr<TextRecognizer> recognizer, AppLogger* logger);

// A write or copy into the output folder that failed.
class FileError final : public std::exception {
public:
    explicit FileError(QString message) : m_message(std::move(message)), m_bytes(m_message.toUtf8()) {}
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_bytes.constData(); }

private:
    QString m_message;
    QByteArray m_bytes;
};

// "<prefix>-01.png" …, each file copied into `folder` (private, replacing what is there).
QStringList copyFrames(const QStringList& framePaths, const QString& prefix, const QString& folder);
// One line per row, values "%.4f" joined by ",", each line ended by "\n" ("\n" alone for none).
QByteArray differenceMatrixText(const QList<QList<double>>& matrix);
QString writeDifferenceMatrix(const QList<QList<double>>& matrix, const QString& folder);
// Four 300 × 210 cells a row, black, each frame stretched into its cell with a label.
QImage contactSheet(const QList<QImage>& frames);
QString writeContactSheet(const QList<QImage>& frames, const QString& folder, const QString& fileName);

} // namespace CaptureAnalysis
