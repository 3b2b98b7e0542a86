#pragma once

#include "platform/SettingsOpener.h"

#include <QList>
#include <QMutex>

// Records the settings pages it is asked to open; a test can make it fail.
class SimulatedSettingsOpener final : public SettingsOpener {
public:
    bool open(SystemPermission permission) override;
    void openShortcuts(std::function<void(bool opened)> done) override;

    // Test face.
    QList<SystemPermission> openedPages() const;
    int openedShortcutPages() const;
    void setFails(bool fails);

private:
    mutable QMutex m_mutex;
    QList<SystemPermission> m_opened;
    int m_shortcutPages = 0;
    bool m_fails = false;
};
