/*
 * Turns JSON literals into objects, runs records through their decoder and encoder, and builds
 * dates and ids for the model tests. decodingError and roundTrip decode with the system clock, so
 * whatever a record fills in from the clock gets the real time there. A test that has to know the
 * filled-in time calls fromJson itself with a SimulatedClock.
 */
#pragma once

#include "model/json/JsonFieldCoder.h"
#include "platform/simulated/SimulatedClock.h"
#include "support/QtPrinters.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <optional>

inline QJsonObject jsonObject(const char* text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    // EXPECT and not ASSERT, since ASSERT can't be used in a function that returns a value. After
    // a parse error the test goes on with an empty object.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.object();
}

inline QStringList sortedKeys(const QJsonObject& object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

// The decoding error's "<path>: <reason>", or none when the object decodes.
template <JsonRecord R>
std::optional<QString> decodingError(const QJsonObject& object)
{
    try {
        R::fromJson(object, Clock::system());
        return std::nullopt;
    } catch (const JsonDecodingError& error) {
        return error.description();
    }
}

template <JsonRecord R>
R roundTrip(const R& record)
{
    // Goes through JSON text and back, not just through the object, so the record must also
    // survive being printed and parsed.
    return R::fromJson(QJsonDocument::fromJson(QJsonDocument(record.toJson()).toJson()).object(), Clock::system());
}

// Dates as the store writes them: whole seconds, so they survive a round trip.
inline QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

inline QUuid uuid(const char* text)
{
    return QUuid::fromString(QLatin1String(text));
}

inline QJsonObject withoutKey(QJsonObject object, const char* key)
{
    object.remove(QLatin1String(key));
    return object;
}
