#pragma once

#include "model/json/JsonFieldCoder.h"

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QUuid>

#include <optional>

// One named input of a model request ("taskFrame.rawText"), with whether it was sent.
struct ModelRequestAssemblyField {
    QUuid id = QUuid::createUuid();
    QString name;
    bool sentToModel = false;
    QString summary;
    QString value;

    bool operator==(const ModelRequestAssemblyField&) const = default;

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static ModelRequestAssemblyField fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
    static ModelRequestAssemblyField readJson(const JsonReader& json);
};

// What was actually sent to the model for one assistant turn, kept for inspection.
// Strict: every key but `conversationSessionID` is required.
struct ModelRequestAssemblySnapshot {
    QDateTime capturedAt = QDateTime::currentDateTimeUtc();
    QString route;
    QString model;
    std::optional<QUuid> conversationSessionID;
    QStringList currentImagePaths;
    QStringList contextImagePaths;
    QStringList effectiveImagePaths;
    QList<ModelRequestAssemblyField> fields;
    QString systemPrompt;
    QString userPrompt;

    bool operator==(const ModelRequestAssemblySnapshot&) const = default;

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static ModelRequestAssemblySnapshot fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
    static ModelRequestAssemblySnapshot readJson(const JsonReader& json);
};
