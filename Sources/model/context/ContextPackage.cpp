#include "model/context/ContextPackage.h"

QString ContextPackage::debugSummary() const
{
    // One arg call: a chained one would expand a "%2" inside the application's name.
    return QStringLiteral("app=%1 conversation=%2")
        .arg(environment.frontmostAppName.value_or(QStringLiteral("nil")), QString::number(recentConversation.size()));
}

QJsonObject ContextPackage::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void ContextPackage::writeJson(JsonWriter& json) const
{
    // "recentNotes" is only ever read.
    json.set("staticGuidance", staticGuidance)
        .set("recentConversation", recentConversation)
        .set("environment", environment)
        .set("rawUserText", rawUserText)
        .set("assembledAt", assembledAt);
}

ContextPackage ContextPackage::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

ContextPackage ContextPackage::readJson(const JsonReader& json)
{
    ContextPackage package;
    package.staticGuidance = json.value("staticGuidance", QString());
    if (json.contains("recentConversation"))
        package.recentConversation = json.required<QList<AssistantNote>>("recentConversation");
    else
        package.recentConversation = json.value("recentNotes", QList<AssistantNote>());
    package.environment = json.required<EnvironmentContext>("environment");
    package.rawUserText = json.value("rawUserText", QString());
    package.assembledAt = json.value("assembledAt", json.now());
    return package;
}
