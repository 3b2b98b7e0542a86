#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

// Where a conversation image is kept: a content-named JPEG of the destination folder, or
// its own source when that could not be made.
struct MultimodalPersistedImage {
    QUrl sourceURL;
    QUrl persistedURL;
    qint64 sourceByteCount = 0;
    qint64 persistedByteCount = 0;
    bool createdJPEG = false; // this call wrote the file at persistedURL
    QString diagnostic;       // outcome code such as "persistent-jpeg-created"

    bool operator==(const MultimodalPersistedImage&) const = default;
};

// The result of persisting the images of one turn.
struct MultimodalImagePersistenceBatch {
    QList<MultimodalPersistedImage> images; // in the order of the sources
    qint64 elapsedMilliseconds = 0;

    qint64 sourceByteCount() const;
    qint64 persistedByteCount() const;
    int createdCount() const;
    int reusedCount() const;
    // Everything neither created nor reused; the three counts add up to the images.
    int fallbackCount() const;
    // Standardized source path to the standardized path to refer to from now on; a path
    // given twice keeps its first image's entry.
    QMap<QString, QString> replacements() const;
};
