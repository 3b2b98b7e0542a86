#pragma once

#include <QDateTime>
#include <QImage>
#include <QRectF>
#include <QString>

#include <optional>

// One screenshot filed as a PNG.
struct CapturedScreenshot {
    QImage image;
    // The file written for this capture.
    QString filePath;
    // The screen area the picture shows, when the provider knows it.
    std::optional<QRectF> capturedFrame;
    // A fresh upper-case UUID naming this capture (not its content).
    QString frameID;
    QDateTime capturedAt;
    // stableFingerprint of the file's bytes.
    QString contentFingerprint;
};
