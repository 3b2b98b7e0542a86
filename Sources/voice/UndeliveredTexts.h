#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// The last dictated texts that did not reach their field (refused, not taken, unverified,
// cancelled after the keys, timed out), newest first, so the user can still copy them.
// Memory only: a dictation is never written to disk for this.
class UndeliveredTexts : public QObject {
    Q_OBJECT
public:
    static constexpr int capacity = 5;

    struct Entry {
        QString text;
        // The status the user was shown (an untranslated catalogue text).
        QString reason;
        QDateTime at;
    };

    explicit UndeliveredTexts(QObject* parent = nullptr);

    // Keeps `text` as the newest; the same text kept again moves to the front.
    void keep(const QString& text, const QString& reason, const QDateTime& at = QDateTime::currentDateTimeUtc());
    QList<Entry> entries() const { return m_entries; }
    std::optional<Entry> latest() const;

    // A kept text as a list shows it: its start, on one line.
    static QString preview(const QString& text);

signals:
    void changed();

private:
    QList<Entry> m_entries;
};
