#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>

// Compact JSON (no white space) with every "/" written "\/", the form other programs
// wrote the diagnostics lines and the sent-message history in. Stored history keys are
// digests of these bytes, so the form must not change.
namespace CompactJson {
QByteArray encode(const QJsonObject& object);
QByteArray encode(const QJsonArray& array);
} // namespace CompactJson
