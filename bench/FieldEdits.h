#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// Takes the field child's lines out of `output` up to its first "<word> <µs> <text>" line
// at or after `since` (steady clock, µs): when and the text; none while no such line came
// yet. "edited" reports the field's changes, "clipboard" each clipboard its application is
// offered.
inline std::optional<std::pair<qint64, QString>> takeReport(QByteArray& output, const QByteArray& word, qint64 since)
{
    for (qsizetype end = output.indexOf('\n'); end >= 0; end = output.indexOf('\n')) {
        const QByteArray line = output.left(end);
        output.remove(0, end + 1);
        const QList<QByteArray> words = line.split(' ');
        if (words.value(0) == word && words.value(1).toLongLong() >= since)
            return std::pair {words.value(1).toLongLong(), QString::fromUtf8(line.mid(words.value(0).size() + words.value(1).size() + 2))};
    }
    return std::nullopt;
}

inline std::optional<std::pair<qint64, QString>> takeEdit(QByteArray& output, qint64 since)
{
    return takeReport(output, "edited", since);
}
