#pragma once

#include "platform/ApplicationBundle.h"

// The bundle of this build: information written at configure time, resources found
// in "$ORVANE_RESOURCES_DIR", next to the executable in a build tree, or under the
// install prefix's share folder.
class InstalledApplicationBundle final : public ApplicationBundle {
public:
    InstalledApplicationBundle();
    QString identifier() const override;
    QVariantMap infoDictionary() const override;
    QString resourcesDirectory() const override;

private:
    QVariantMap m_info;
    QString m_resources;
};
