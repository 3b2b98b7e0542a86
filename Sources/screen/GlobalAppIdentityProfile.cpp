#include "screen/GlobalAppIdentityProfile.h"

QJsonObject LocalNativeAppIdentity::toJson() const
{
    return JsonWriter()
        .set("bundleIdentifiers", QList<QString>(bundleIdentifiers))
        .set("executableNames", QList<QString>(executableNames))
        .set("appNameFragments", QList<QString>(appNameFragments))
        .set("requiredWindowTitleFragments", QList<QString>(requiredWindowTitleFragments))
        .object();
}

LocalNativeAppIdentity LocalNativeAppIdentity::fromJson(const QJsonObject& object, const Clock& clock)
{
    const JsonReader json(object, clock);
    LocalNativeAppIdentity identity;
    identity.bundleIdentifiers = json.required<QList<QString>>("bundleIdentifiers");
    identity.executableNames = json.required<QList<QString>>("executableNames");
    identity.appNameFragments = json.required<QList<QString>>("appNameFragments");
    identity.requiredWindowTitleFragments = json.required<QList<QString>>("requiredWindowTitleFragments");
    return identity;
}

QJsonObject LocalWebAppIdentity::toJson() const
{
    return JsonWriter()
        .set("domains", QList<QString>(domains))
        .set("urlPatterns", QList<QString>(urlPatterns))
        .set("titleFragments", QList<QString>(titleFragments))
        .object();
}

LocalWebAppIdentity LocalWebAppIdentity::fromJson(const QJsonObject& object, const Clock& clock)
{
    const JsonReader json(object, clock);
    LocalWebAppIdentity identity;
    identity.domains = json.required<QList<QString>>("domains");
    identity.urlPatterns = json.required<QList<QString>>("urlPatterns");
    identity.titleFragments = json.required<QList<QString>>("titleFragments");
    return identity;
}

LocalAppProfile GlobalAppIdentityProfile::localProfile() const
{
    return LocalAppProfile {id, displayName, surface, native.bundleIdentifiers, native.appNameFragments, contentPaneMinX,
        contentPaneMaxX, contentPaneTopY, composerMinY, requiresStructuredLayout};
}

QJsonObject GlobalAppIdentityProfile::toJson() const
{
    return JsonWriter()
        .set("id", id)
        .set("displayName", displayName)
        .set("surface", surface)
        .set("native", native)
        .set("web", web)
        .set("supportLevel", supportLevel)
        .set("contentPaneMinX", contentPaneMinX)
        .set("contentPaneMaxX", contentPaneMaxX)
        .set("contentPaneTopY", contentPaneTopY)
        .set("composerMinY", composerMinY)
        .set("requiresStructuredLayout", requiresStructuredLayout)
        .set("isBrowserContainer", isBrowserContainer)
        .object();
}

GlobalAppIdentityProfile GlobalAppIdentityProfile::fromJson(const QJsonObject& object, const Clock& clock)
{
    const JsonReader json(object, clock);
    GlobalAppIdentityProfile profile;
    profile.id = json.required<QString>("id");
    profile.displayName = json.required<QString>("displayName");
    profile.surface = json.required<LocalAppSurface>("surface");
    profile.native = json.required<LocalNativeAppIdentity>("native");
    profile.web = json.required<LocalWebAppIdentity>("web");
    profile.supportLevel = json.required<LocalAppSupportLevel>("supportLevel");
    profile.contentPaneMinX = json.required<double>("contentPaneMinX");
    profile.contentPaneMaxX = json.required<double>("contentPaneMaxX");
    profile.contentPaneTopY = json.required<double>("contentPaneTopY");
    profile.composerMinY = json.required<double>("composerMinY");
    profile.requiresStructuredLayout = json.required<bool>("requiresStructuredLayout");
    profile.isBrowserContainer = json.required<bool>("isBrowserContainer");
    return profile;
}
