#pragma once

#include "platform/SettingsOpener.h"

#include <QString>

// Starts GNOME's settings on the page of a permission (sound for the microphone,
// universal access for accessibility; screen recording has no page, so the overview).
class GnomeSettingsOpener final : public SettingsOpener {
public:
    explicit GnomeSettingsOpener(QString program = QStringLiteral("gnome-control-center"));
    bool open(SystemPermission permission) override;

private:
    QString m_program;
};
