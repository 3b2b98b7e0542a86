#pragma once

#include "model/context/LocalAppProfile.h"

// How a native application is recognised; lower-case texts.
struct LocalNativeAppIdentity {
    // Bundle identifiers, or a prefix shared by a family of applications.
    QStringList bundleIdentifiers;
    QStringList executableNames;
    // Fragments of the displayed name, in English and Chinese.
    QStringList appNameFragments;
    QStringList requiredWindowTitleFragments;

    QJsonObject toJson() const;
    static LocalNativeAppIdentity fromJson(const QJsonObject& object, const Clock& clock);
    friend bool operator==(const LocalNativeAppIdentity&, const LocalNativeAppIdentity&) = default;
};

// How a web application is recognised inside a browser; lower-case texts.
struct LocalWebAppIdentity {
    QStringList domains;
    // URL path fragments such as "/channels/".
    QStringList urlPatterns;
    QStringList titleFragments;

    QJsonObject toJson() const;
    static LocalWebAppIdentity fromJson(const QJsonObject& object, const Clock& clock);
    friend bool operator==(const LocalWebAppIdentity&, const LocalWebAppIdentity&) = default;
};

// One row of the application catalogue. Layout fractions as in LocalAppProfile.
struct GlobalAppIdentityProfile {
    QString id;
    QString displayName;
    LocalAppSurface surface = LocalAppSurface::unknown;
    LocalNativeAppIdentity native;
    LocalWebAppIdentity web;
    LocalAppSupportLevel supportLevel = LocalAppSupportLevel::profiled;
    double contentPaneMinX = 0;
    double contentPaneMaxX = 1.0;
    double contentPaneTopY = 0.08;
    double composerMinY = 0.95;
    bool requiresStructuredLayout = false;
    // A web browser, in which the web rows can appear.
    bool isBrowserContainer = false;

    LocalAppProfile localProfile() const;

    QJsonObject toJson() const;
    static GlobalAppIdentityProfile fromJson(const QJsonObject& object, const Clock& clock);
    friend bool operator==(const GlobalAppIdentityProfile&, const GlobalAppIdentityProfile&) = default;
};
