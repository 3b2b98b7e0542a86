/*
 * Answers the bundle queries from three values held in memory, without looking at the disk. The
 * setters change what later queries return.
 */
#pragma once

#include "platform/ApplicationBundle.h"

// A bundle that tests describe: any identifier, dictionary and resources folder.
class SimulatedApplicationBundle final : public ApplicationBundle {
public:
    SimulatedApplicationBundle() = default;
    SimulatedApplicationBundle(QString identifier, QVariantMap info, QString resourcesDirectory);

    QString identifier() const override { return m_identifier; }
    // Returned by value, so a dictionary fetched earlier doesn't show later changes.
    QVariantMap infoDictionary() const override { return m_info; }
    QString resourcesDirectory() const override { return m_resources; }

    // Test face.
    void setIdentifier(const QString& identifier) { m_identifier = identifier; }
    // Overwrites the value when the key is already present.
    void setInfoValue(const QString& key, const QVariant& value) { m_info.insert(key, value); }
    void removeInfoValue(const QString& key) { m_info.remove(key); }
    void setResourcesDirectory(const QString& dir) { m_resources = dir; }

private:
    QString m_identifier;
    QVariantMap m_info;
    QString m_resources;
};
