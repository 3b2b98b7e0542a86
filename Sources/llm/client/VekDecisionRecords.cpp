/*
 * Writes the questions for the decision service as JSON and reads its answers back into typed
 * records. `encode` joins model, state and questions into one compact body; `decode` parses a
 * reply and leaves the field checks to `fromJson`. The small readers in between each check one
 * kind of value and take its path, so a failure names the exact place, such as
 * "$.answers.q1.score". `vekErrorEnvelopeMessage` handles failure bodies separately and does not
 * throw on a mismatch.
 */
#include "llm/client/VekDecisionRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

VekQuestion VekQuestion::choice(QMap<QString, QString> criteria, QString instructions)
{
    return {Kind::choice, std::move(criteria), std::move(instructions)};
}

VekQuestion VekQuestion::score(QMap<QString, QString> criteria, QString instructions)
{
    return {Kind::score, std::move(criteria), std::move(instructions)};
}

// This kind has no criteria, so `toJson` leaves that key out.
VekQuestion VekQuestion::noul(QString instructions)
{
    return {Kind::noul, std::nullopt, std::move(instructions)};
}

QString toString(VekQuestion::Kind kind)
{
    switch (kind) {
    case VekQuestion::Kind::choice:
        return QStringLiteral("choice");
    case VekQuestion::Kind::score:
        return QStringLiteral("score");
    case VekQuestion::Kind::noul:
        return QStringLiteral("noul");
    }
    return {};
}

QJsonObject VekQuestion::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("type"), toString(type));
    // The test is for presence, not content: an empty map is still written as {}.
    if (criteria) {
        QJsonObject members;
        for (auto it = criteria->begin(); it != criteria->end(); ++it)
            members.insert(it.key(), it.value());
        object.insert(QStringLiteral("criteria"), members);
    }
    object.insert(QStringLiteral("instructions"), instructions);
    return object;
}

namespace {

// Marked noreturn so that the readers can call it as a guard and go on as if the check had passed.
[[noreturn]] void fail(const QString& description)
{
    throw VekReadError(description);
}

QJsonValue required(const QJsonObject& object, const QString& key, const QString& path)
{
    // This tests for the key, not its value. An explicit null passes here and is then refused by
    // the type check of the caller, with a message about the expected kind instead of a missing
    // key.
    if (!object.contains(key))
        fail(QStringLiteral("key \"%1\" not found at %2").arg(key, path));
    return object.value(key);
}

QString text(const QJsonValue& value, const QString& path)
{
    if (!value.isString())
        fail(QStringLiteral("expected a string at %1").arg(path));
    return value.toString();
}

double number(const QJsonValue& value, const QString& path)
{
    if (!value.isDouble())
        fail(QStringLiteral("expected a number at %1").arg(path));
    return value.toDouble();
}

qint64 integer(const QJsonValue& value, const QString& path)
{
    const double n = number(value, path);
    // JSON numbers arrive as doubles, which hold every whole number only up to 2^53 =
    // 9007199254740992. So 3.0 is accepted as 3, while 3.5 or anything beyond that limit fails
    // instead of being rounded.
    if (n != std::floor(n) || std::abs(n) > 9007199254740992.0)
        fail(QStringLiteral("expected an integer at %1").arg(path));
    return qint64(n);
}

QJsonObject object(const QJsonValue& value, const QString& path)
{
    if (!value.isObject())
        fail(QStringLiteral("expected an object at %1").arg(path));
    return value.toObject();
}

// Absent and null both give none.
bool present(const QJsonObject& object, const QString& key)
{
    return object.contains(key) && !object.value(key).isNull();
}

// Only "type" is required, and its value is not compared with the other fields: an answer of type
// "score" without a score is read without error. A field that is present with the wrong kind still
// throws.
VekAnswer answer(const QJsonObject& source, const QString& path)
{
    VekAnswer read;
    read.type = text(required(source, QStringLiteral("type"), path), path + QStringLiteral(".type"));
    if (present(source, QStringLiteral("choice")))
        read.choice = text(source.value(QStringLiteral("choice")), path + QStringLiteral(".choice"));
    if (present(source, QStringLiteral("confidence")))
        read.confidence = number(source.value(QStringLiteral("confidence")), path + QStringLiteral(".confidence"));
    if (present(source, QStringLiteral("probabilities"))) {
        const QString at = path + QStringLiteral(".probabilities");
        const QJsonObject members = object(source.value(QStringLiteral("probabilities")), at);
        QMap<QString, double> probabilities;
        // Each member extends the path, so a bad value under "yes" is reported at
        // ".probabilities.yes". The values are not checked for range or sum.
        for (auto it = members.begin(); it != members.end(); ++it)
            probabilities.insert(it.key(), number(it.value(), at + QLatin1Char('.') + it.key()));
        read.probabilities = probabilities;
    }
    if (present(source, QStringLiteral("score")))
        read.score = number(source.value(QStringLiteral("score")), path + QStringLiteral(".score"));
    if (present(source, QStringLiteral("noul")))
        read.noul = number(source.value(QStringLiteral("noul")), path + QStringLiteral(".noul"));
    return read;
}

} // namespace

VekDecisionResponse VekDecisionResponse::fromJson(const QJsonObject& source)
{
    VekDecisionResponse response;
    response.model = text(required(source, QStringLiteral("model"), QStringLiteral("$")), QStringLiteral("$.model"));
    const QJsonObject answers = object(required(source, QStringLiteral("answers"), QStringLiteral("$")), QStringLiteral("$.answers"));
    // The map keeps the service's keys, which lets a caller match answers to questions by name.
    // Nothing here checks that each question was answered.
    for (auto it = answers.begin(); it != answers.end(); ++it) {
        const QString path = QStringLiteral("$.answers.") + it.key();
        response.answers.insert(it.key(), answer(object(it.value(), path), path));
    }
    // Usage may be missing or null as a whole, but once it is given both token counts are
    // required. A partial record throws instead of leaving a count at 0.
    if (present(source, QStringLiteral("usage"))) {
        const QJsonObject usage = object(source.value(QStringLiteral("usage")), QStringLiteral("$.usage"));
        VekUsage read;
        read.inputTokens = integer(required(usage, QStringLiteral("input_tokens"), QStringLiteral("$.usage")),
                                   QStringLiteral("$.usage.input_tokens"));
        read.outputTokens = integer(required(usage, QStringLiteral("output_tokens"), QStringLiteral("$.usage")),
                                    QStringLiteral("$.usage.output_tokens"));
        response.usage = read;
    }
    return response;
}

VekDecisionResponse VekDecisionResponse::decode(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Syntax errors are reported first, with their offset. Valid JSON with another root, such as
    // [], gets the separate message below.
    if (error.error != QJsonParseError::NoError)
        fail(QStringLiteral("the body is not valid JSON: %1 at offset %2").arg(error.errorString()).arg(error.offset));
    if (!document.isObject())
        fail(QStringLiteral("expected an object at $"));
    return fromJson(document.object());
}

// The questions become an object under their map keys, not a list, so the order in which they were
// added is not preserved.
QByteArray VekDecisionRequest::encode(const QString& model, const VekValue& state, const VekQuestions& questions)
{
    QJsonObject written;
    for (auto it = questions.begin(); it != questions.end(); ++it)
        written.insert(it.key(), it.value().toJson());
    QJsonObject body;
    body.insert(QStringLiteral("model"), model);
    body.insert(QStringLiteral("state"), state.toJson());
    body.insert(QStringLiteral("questions"), written);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// Each step returns none on a mismatch, because a failure body may be anything, for example an
// HTML page. Unparsable bytes give a null document, which fails the first test. An empty "message"
// string is still returned as a value.
std::optional<QString> vekErrorEnvelopeMessage(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue error = document.object().value(QStringLiteral("error"));
    if (!error.isObject())
        return std::nullopt;
    const QJsonValue message = error.toObject().value(QStringLiteral("message"));
    if (!message.isString())
        return std::nullopt;
    return message.toString();
}
