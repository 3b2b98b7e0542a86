#include "platform/simulated/screen/SimulatedTextRecognizer.h"

#include <QFileInfo>

#include <cmath>

namespace {

bool sameRegion(const std::optional<QRectF>& a, const std::optional<QRectF>& b)
{
    if (!a || !b)
        return !a && !b;
    constexpr double tolerance = 1e-9;
    return std::abs(a->x() - b->x()) < tolerance && std::abs(a->y() - b->y()) < tolerance
        && std::abs(a->width() - b->width()) < tolerance && std::abs(a->height() - b->height()) < tolerance;
}

} // namespace

QList<QList<RecognizedTextLine>> SimulatedTextRecognizer::recognize(
    const QString& imagePath, const QList<TextRecognitionRequest>& requests)
{
    std::function<void()> hook;
    {
        QMutexLocker locker(&m_mutex);
        m_calls.append({imagePath, requests});
        hook = m_duringRecognition;
    }
    if (hook)
        hook();
    QMutexLocker locker(&m_mutex);
    for (const auto& [path, error] : m_failures) {
        if (path == imagePath)
            throw error;
    }
    const bool scripted = std::any_of(m_scripts.begin(), m_scripts.end(), [&](const Script& s) { return s.imagePath == imagePath; });
    if (!scripted && !QFileInfo(imagePath).isFile())
        throw TextRecognitionError(TextRecognitionError::Kind::imageUnreadable, QStringLiteral("cannot read image %1").arg(imagePath));
    QList<QList<RecognizedTextLine>> results;
    for (const TextRecognitionRequest& request : requests) {
        QList<RecognizedTextLine> lines;
        for (const Script& s : m_scripts) {
            if (s.imagePath == imagePath && sameRegion(s.region, request.region))
                lines += s.lines;
        }
        results.append(lines);
    }
    return results;
}

void SimulatedTextRecognizer::script(const QString& imagePath, std::optional<QRectF> region, QList<RecognizedTextLine> lines)
{
    QMutexLocker locker(&m_mutex);
    m_scripts.append({imagePath, region, std::move(lines)});
}

void SimulatedTextRecognizer::fail(const QString& imagePath, TextRecognitionError error)
{
    QMutexLocker locker(&m_mutex);
    m_failures.append({imagePath, std::move(error)});
}

void SimulatedTextRecognizer::setDuringRecognition(std::function<void()> hook)
{
    QMutexLocker locker(&m_mutex);
    m_duringRecognition = std::move(hook);
}

QList<SimulatedTextRecognizer::Call> SimulatedTextRecognizer::calls() const
{
    QMutexLocker locker(&m_mutex);
    return m_calls;
}
