#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

// The files of the screenshot folder that screenshot sessions list: a frame whose bytes
// are already listed is listed once, and a deletion never reaches past the folder. Each
// file's bytes are read once. Main thread.
class ScreenshotFiles {
public:
    // `trace` gets the lines of skipped deletions, built only when it wants them.
    using Trace = std::function<void(const std::function<QString()>& line)>;

    ScreenshotFiles(QString folder, Trace trace);

    const QString& folder() const { return m_folder; }
    // Both lists in order, files with equal bytes kept once (the first); an unreadable file
    // is kept once per path.
    QList<QUrl> merged(const QList<QUrl>& existing, const QList<QUrl>& added);
    // Deletes the listed files that are regular files directly inside the folder.
    void remove(const QList<QUrl>& urls);

private:
    QString contentKey(const QString& path);

    QString m_folder;
    Trace m_trace;
    // Content keys by path.
    QHash<QString, QString> m_keys;
};
