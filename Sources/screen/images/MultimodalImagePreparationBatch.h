#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// One image as it goes into a model request: the source itself or a downsized JPEG copy.
struct MultimodalPreparedImage {
    QUrl originalURL;
    QUrl requestURL; // the new JPEG when one is used, else the source
    QString mimeType;
    qint64 originalByteCount = 0; // 0 when the source cannot be read
    qint64 requestByteCount = 0;
    std::optional<qint64> originalWidth; // as stored, before orientation
    std::optional<qint64> originalHeight;
    std::optional<qint64> requestWidth;
    std::optional<qint64> requestHeight;
    bool wasCompressed = false;
    QString diagnostic; // outcome code such as "jpeg-compressed"

    bool operator==(const MultimodalPreparedImage&) const = default;
};

// The result of one preparation call. The working folder, when kept, holds the request
// files of the compressed images until cleanup().
struct MultimodalImagePreparationBatch {
    QList<MultimodalPreparedImage> images; // in the order of the sources
    std::optional<QString> temporaryDirectory;
    qint64 elapsedMilliseconds = 0;

    qint64 originalByteCount() const;
    qint64 requestByteCount() const;
    int compressedCount() const;
    int reusedCount() const;
    int fallbackCount() const;

    // Deletes the working folder with everything in it; failures are ignored.
    void cleanup() const;
};
