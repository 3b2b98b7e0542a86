#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

// The records of the cloud configuration document: providers with their endpoints and
// keys, one scene (provider, model, reasoning) per task, prompt texts, the web search
// back end and feature settings. Immutable values once decoded.

struct ZenuCloudProvider {
    QString id;
    QString name;
    QString protocol;
    QString baseURL;
    std::optional<QString> resourceID;
    std::optional<QString> apiKey;

    QJsonObject toJson() const;
    static std::optional<ZenuCloudProvider> fromJson(const QJsonValue& value);
    bool operator==(const ZenuCloudProvider&) const = default;
};

struct ZenuCloudReasoning {
    bool enabled = false;
    std::optional<QString> effort;

    QJsonObject toJson() const;
    static std::optional<ZenuCloudReasoning> fromJson(const QJsonValue& value);
    bool operator==(const ZenuCloudReasoning&) const = default;
};

struct ZenuCloudScene {
    QString providerID;
    QString model;
    std::optional<ZenuCloudReasoning> reasoning;

    QJsonObject toJson() const;
    static std::optional<ZenuCloudScene> fromJson(const QJsonValue& value);
    bool operator==(const ZenuCloudScene&) const = default;
};

struct ZenuCloudSettings {
    std::optional<bool> assistantStreamingEnabled;
    std::optional<bool> voiceTranscriptPolishingEnabled;
    std::optional<bool> voiceTranscriptPolishingAutoDecisionEnabled;
    std::optional<qint64> voiceTranscriptPolishingFirstContentTimeoutMs;
    std::optional<qint64> voiceTranscriptPolishingStreamInactivityTimeoutMs;
    std::optional<qint64> voiceTranscriptPolishingTotalTimeoutMs;
    std::optional<bool> voiceSentContextEnabled;
    std::optional<bool> assistRoutingEnabled;
    std::optional<qint64> assistRoutingTimeoutMs;

    QJsonObject toJson() const;
    static std::optional<ZenuCloudSettings> fromJson(const QJsonValue& value);
    bool operator==(const ZenuCloudSettings&) const = default;
};

// A scene joined with its provider: everything a request needs.
struct ZenuCloudResolvedScene {
    ZenuCloudProvider provider;
    QString model;
    QUrl baseURL;
    QString apiKey; // trimmed, never empty
    std::optional<ZenuCloudReasoning> reasoning;
};

struct ZenuCloudSnapshot {
    qint64 schemaVersion = 1;
    qint64 revision = 1;
    std::vector<ZenuCloudProvider> providers;
    QMap<QString, ZenuCloudScene> scenes;
    QMap<QString, QString> prompts;
    QString webSearchBackend = QStringLiteral("auto");
    std::optional<ZenuCloudSettings> settings;

    // The ten scene names a document may carry, and the protocols each accepts.
    static const QStringList& sceneNames();
    static QStringList acceptedProtocols(const QString& sceneName);
    static const QStringList& providerProtocols();

    QJsonObject toJson() const;
    // Strict decoding: a missing required key, a null or a wrong type gives none.
    static std::optional<ZenuCloudSnapshot> fromJson(const QJsonObject& object);
    // Bytes of a JSON document; none when they are not a JSON object or do not decode.
    static std::optional<ZenuCloudSnapshot> decode(const QByteArray& bytes);

    // Returns the document unchanged, or throws ZenuCloudError::invalidConfiguration.
    ZenuCloudSnapshot validated() const;

    // The scene joined with the provider it names; none when any piece is missing or
    // the key and endpoint cannot go together.
    std::optional<ZenuCloudResolvedScene> resolved(const QString& scene) const;
    // The scene's model and reasoning with the first keyed provider of `providerProtocol`.
    std::optional<ZenuCloudResolvedScene> resolved(const QString& scene, const QString& providerProtocol) const;

    bool operator==(const ZenuCloudSnapshot&) const = default;
};

// Documents are shared, never changed: a run keeps the one it pinned.
using ZenuCloudSnapshotPtr = std::shared_ptr<const ZenuCloudSnapshot>;
