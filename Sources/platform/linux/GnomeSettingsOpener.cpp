/*
 * Looks the settings program up on PATH at each call and starts it detached, with the permission's
 * page as its argument if it has one; false means it was not found or did not start.
 */
#include "platform/linux/GnomeSettingsOpener.h"

#include <QProcess>
#include <QStandardPaths>

GnomeSettingsOpener::GnomeSettingsOpener(QString program)
    : m_program(std::move(program))
{
}

bool GnomeSettingsOpener::open(SystemPermission permission)
{
    const QString executable = QStandardPaths::findExecutable(m_program);
    if (executable.isEmpty())
        return false;
    QStringList arguments;
    switch (permission) {
    case SystemPermission::microphone:
        arguments << QStringLiteral("sound");
        break;
    case SystemPermission::accessibility:
        arguments << QStringLiteral("universal-access");
        break;
    case SystemPermission::screenCapture:
        break;
    }
    return QProcess::startDetached(executable, arguments);
}
