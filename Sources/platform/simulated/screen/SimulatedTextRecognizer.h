#pragma once

#include "platform/screen/TextRecognizer.h"

#include <QMutex>

#include <functional>

// Scripted recognition: lines per image and region, or a failure per image. An image with
// no script reads as no text when the file exists and fails as unreadable otherwise.
class SimulatedTextRecognizer final : public TextRecognizer {
public:
    QList<QList<RecognizedTextLine>> recognize(
        const QString& imagePath, const QList<TextRecognitionRequest>& requests) override;

    // Test face. Regions match within 1e-9.
    void script(const QString& imagePath, std::optional<QRectF> region, QList<RecognizedTextLine> lines);
    void fail(const QString& imagePath, TextRecognitionError error);
    // Runs inside every call before it answers (a latch for a slow recognition).
    void setDuringRecognition(std::function<void()> hook);
    struct Call {
        QString imagePath;
        QList<TextRecognitionRequest> requests;
    };
    QList<Call> calls() const;

private:
    struct Script {
        QString imagePath;
        std::optional<QRectF> region;
        QList<RecognizedTextLine> lines;
    };

    mutable QMutex m_mutex;
    QList<Script> m_scripts;
    QList<std::pair<QString, TextRecognitionError>> m_failures;
    std::function<void()> m_duringRecognition;
    QList<Call> m_calls;
};
