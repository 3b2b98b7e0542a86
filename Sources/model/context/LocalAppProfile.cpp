#include "model/context/LocalAppProfile.h"

QJsonObject LocalAppProfile::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void LocalAppProfile::writeJson(JsonWriter& json) const
{
    json.set("id", id)
        .set("displayName", displayName)
        .set("surface", surface)
        .set("bundleFragments", QList<QString>(bundleFragments))
        .set("appNameFragments", QList<QString>(appNameFragments))
        .set("contentPaneMinX", contentPaneMinX)
        .set("contentPaneMaxX", contentPaneMaxX)
        .set("contentPaneTopY", contentPaneTopY)
        .set("composerMinY", composerMinY)
        .set("requiresStructuredLayout", requiresStructuredLayout);
}

LocalAppProfile LocalAppProfile::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

LocalAppProfile LocalAppProfile::readJson(const JsonReader& json)
{
    LocalAppProfile profile;
    profile.id = json.required<QString>("id");
    profile.displayName = json.required<QString>("displayName");
    profile.surface = json.required<LocalAppSurface>("surface");
    profile.bundleFragments = json.required<QList<QString>>("bundleFragments");
    profile.appNameFragments = json.required<QList<QString>>("appNameFragments");
    profile.contentPaneMinX = json.required<double>("contentPaneMinX");
    profile.contentPaneMaxX = json.required<double>("contentPaneMaxX");
    profile.contentPaneTopY = json.required<double>("contentPaneTopY");
    profile.composerMinY = json.required<double>("composerMinY");
    profile.requiresStructuredLayout = json.required<bool>("requiresStructuredLayout");
    return profile;
}
