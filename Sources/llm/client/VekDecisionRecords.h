#pragma once

#include "llm/client/VekValue.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

// One question to the decision service (written only).
struct VekQuestion {
    enum class Kind { choice, score, noul };

    Kind type = Kind::choice;
    // For a choice: answer label -> the condition for choosing it. Left out when absent.
    std::optional<QMap<QString, QString>> criteria;
    QString instructions;

    static VekQuestion choice(QMap<QString, QString> criteria, QString instructions);
    static VekQuestion score(QMap<QString, QString> criteria, QString instructions);
    static VekQuestion noul(QString instructions);

    bool operator==(const VekQuestion&) const = default;
    QJsonObject toJson() const;
};

QString toString(VekQuestion::Kind kind);

using VekQuestions = QMap<QString, VekQuestion>;

struct VekUsage {
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    bool operator==(const VekUsage&) const = default;
};

// One answer (read only); the caller checks its type and values.
struct VekAnswer {
    QString type;
    std::optional<QString> choice;
    std::optional<double> confidence;
    std::optional<QMap<QString, double>> probabilities;
    std::optional<double> score;
    std::optional<double> noul;

    bool operator==(const VekAnswer&) const = default;
};

// The success body (read only).
struct VekDecisionResponse {
    QString model;
    QMap<QString, VekAnswer> answers;
    std::optional<VekUsage> usage;

    bool operator==(const VekDecisionResponse&) const = default;

    // Unknown keys are ignored; a missing required key or a value of the wrong kind throws
    // VekReadError.
    static VekDecisionResponse fromJson(const QJsonObject& object);
    // Throws VekReadError for a body that is no JSON object or no response.
    static VekDecisionResponse decode(const QByteArray& body);
};

namespace VekDecisionRequest {
// The compact body: "model", "state", "questions". Throws VekEncodingError.
QByteArray encode(const QString& model, const VekValue& state, const VekQuestions& questions);
}

// The message of a failure body {"error": {"message": ...}}; none when it is not one.
std::optional<QString> vekErrorEnvelopeMessage(const QByteArray& body);
