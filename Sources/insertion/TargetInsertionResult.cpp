/*
 * Turns an insertion result into text for logs: diagnosticStatus() gives the bare status word, and
 * description() adds the payload to it for four of the kinds.
 */
#include "insertion/TargetInsertionResult.h"

QString TargetInsertionResult::diagnosticStatus() const
{
    switch (kind) {
    case Kind::dispatched:
        return QStringLiteral("dispatched");
    case Kind::confirmed:
        return QStringLiteral("confirmed");
    case Kind::retained:
        return QStringLiteral("retained");
    case Kind::blocked:
        return QStringLiteral("blocked");
    case Kind::scheduled:
        return QStringLiteral("scheduled");
    case Kind::missingAccessibility:
        return QStringLiteral("missing_accessibility");
    case Kind::noTargetApp:
        return QStringLiteral("no_target_app");
    case Kind::emptyText:
        return QStringLiteral("empty_text");
    }
    // Reached only when kind holds a value outside the enumerators.
    return QString();
}

QString TargetInsertionResult::description() const
{
    // The two-argument arg() fills both places in one pass, so a "%1" inside a reason or
    // application name stays as it is.
    if (kind == Kind::retained || kind == Kind::blocked)
        return QStringLiteral("%1(reason: \"%2\")").arg(diagnosticStatus(), reason);
    if (kind == Kind::dispatched || kind == Kind::confirmed)
        return QStringLiteral("%1(appName: %2)").arg(diagnosticStatus(), appName.value_or(QStringLiteral("nil")));
    return diagnosticStatus();
}
