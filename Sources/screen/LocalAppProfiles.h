#pragma once

#include "screen/GlobalAppIdentityProfile.h"

#include <optional>

// The built-in, read-only catalogue of the applications the program knows by name: what
// kind of surface each is, how it is recognised, and where its content pane and composer
// lie. Built once on first use; any thread.
namespace GlobalAppIdentityCatalog {

inline constexpr int version = 1;

const QList<GlobalAppIdentityProfile>& profiles();
// Exact, case-sensitive.
std::optional<GlobalAppIdentityProfile> profile(const QString& id);
// "duplicate-profile-id:<id>" per repeated id, sorted; empty for the built-in table.
QStringList validationErrors();
QStringList validationErrors(const QList<GlobalAppIdentityProfile>& rows);
// An exact bundle identifier anywhere in the table first; then, row by row, a bundle
// identifier containing a listed one or a name containing a listed fragment. Takes the
// identifiers RunningApplications derives from window classes.
std::optional<GlobalAppIdentityProfile> matchingProfile(
    const std::optional<QString>& bundleIdentifier, const std::optional<QString>& applicationName);

} // namespace GlobalAppIdentityCatalog
