/*
 * Gives each lifecycle event a fixed word spelled like its enumerator; a value outside the
 * enumeration falls past the switch and yields a null string.
 */
#include "platform/SystemLifecycle.h"

QString eventWord(SystemLifecycle::Event event)
{
    switch (event) {
    case SystemLifecycle::Event::willSleep: return QStringLiteral("willSleep");
    case SystemLifecycle::Event::didWake: return QStringLiteral("didWake");
    case SystemLifecycle::Event::sessionDidResignActive: return QStringLiteral("sessionDidResignActive");
    case SystemLifecycle::Event::sessionDidBecomeActive: return QStringLiteral("sessionDidBecomeActive");
    }
    return {};
}
