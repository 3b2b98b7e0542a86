/*
 * Holds the logging session, whose presence means that logging is on, and mirrors that state in an
 * atomic flag. Both are changed under one lock.
 */
#include "diagnostics/DiagnosticLogging.h"

#include "platform/ApplicationBundle.h"

// Created on first use, so static initialisers in other files can call in. It is recursive, so a
// thread already holding it may lock it again.
std::recursive_mutex& DiagnosticLogging::lock()
{
    static std::recursive_mutex mutex;
    return mutex;
}

std::optional<QUuid>& DiagnosticLogging::activeSession()
{
    static std::optional<QUuid> session = [] {
        const QVariant value = ApplicationBundle::main().infoValue(QStringLiteral("ZenuDiagnosticLoggingDefaultEnabled"));
        return defaultEnabled(value) ? std::optional<QUuid>(QUuid::createUuid()) : std::nullopt;
    }();
    return session;
}

bool DiagnosticLogging::readEnabled()
{
    std::lock_guard guard(lock());
    const bool enabled = activeSession().has_value();
    s_enabled.store(enabled ? 1 : 0, std::memory_order_relaxed);
    return enabled;
}

std::optional<QUuid> DiagnosticLogging::sessionID()
{
    std::lock_guard guard(lock());
    return activeSession();
}

void DiagnosticLogging::setEnabled(bool enabled)
{
    std::lock_guard guard(lock());
    auto& session = activeSession();
    if (enabled) {
        // Enabling twice keeps the id; off and on again makes a new one.
        if (!session)
            session = QUuid::createUuid();
    } else {
        session.reset();
    }
    s_enabled.store(session ? 1 : 0, std::memory_order_relaxed);
}

bool DiagnosticLogging::defaultEnabled(const QVariant& infoValue)
{
    // Text "true" or the number 1 does not count.
    return infoValue.typeId() == QMetaType::Bool && infoValue.toBool();
}
