#pragma once

#include <QList>

#include <algorithm>
#include <cmath>

// Thins a burst of screenshots to at most `limit` evenly spaced ones, always keeping the
// first and the last. Only the list's length and the limit decide.
namespace ScreenshotFrameSampler {

// The chosen positions, ascending.
inline QList<qsizetype> positions(qsizetype count, qsizetype limit)
{
    QList<qsizetype> chosen;
    if (limit <= 0 || limit >= count) {
        for (qsizetype i = 0; i < count; ++i)
            chosen.append(i);
        return chosen;
    }
    if (limit == 1)
        return {0};
    chosen.reserve(limit);
    for (qsizetype i = 0; i < limit; ++i) {
        const double exact = double(i) * double(count - 1) / double(limit - 1);
        const qsizetype position = std::clamp<qsizetype>(qsizetype(std::round(exact)), 0, count - 1);
        if (chosen.isEmpty() || chosen.last() != position)
            chosen.append(position);
    }
    return chosen;
}

template <typename T>
QList<T> sample(const QList<T>& list, qsizetype limit)
{
    if (limit <= 0 || limit >= list.size())
        return list;
    QList<T> result;
    const QList<qsizetype> chosen = positions(list.size(), limit);
    result.reserve(chosen.size());
    for (const qsizetype position : chosen)
        result.append(list.at(position));
    return result;
}

} // namespace ScreenshotFrameSampler
