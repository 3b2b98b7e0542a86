#pragma once

#include "configuration/AppConfiguration.h"
#include "configuration/ZenuCloudSnapshotStore.h"
#include "platform/simulated/SimulatedApplicationBundle.h"
#include "support/QtPrinters.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QMap>

// A temporary Application Support folder, a bundle whose resources live in the same
// temporary root, a private snapshot store, and a process environment cleared of every
// configuration variable (restored afterwards).
class ConfigurationFixture : public ::testing::Test {
protected:
    ConfigurationFixture();
    ~ConfigurationFixture() override;

    void setEnv(const char* name, const QByteArray& value);
    void unsetEnv(const char* name);
    // A file in the Application Support "Orvane" folder.
    void writeSupportFile(const QString& name, const QByteArray& content);
    // A file in the bundle's "BundledConfiguration" folder.
    void writeBundledFile(const QString& name, const QByteArray& content);
    QString resourcesDirectory() const { return root.filePath(QStringLiteral("Resources")); }

    AppConfiguration config() const { return AppConfiguration(root.services(), ZenuConfigurationContext(store)); }
    AppConfiguration pinned(ZenuCloudSnapshotPtr snapshot, std::optional<TranscriptionProvider> override = {}) const
    {
        return AppConfiguration(root.services(), ZenuConfigurationContext(store, {std::move(snapshot), override}));
    }
    void setBundleIdentifier(const QString& identifier) { bundle->setIdentifier(identifier); }

    mutable TempDataRoot root;
    ZenuCloudSnapshotStore store;
    std::shared_ptr<SimulatedApplicationBundle> bundle;

private:
    QMap<QByteArray, std::optional<QByteArray>> m_saved;
};

// A small valid document builder.
ZenuCloudProvider provider(const QString& id, const QString& protocol, const QString& baseURL,
                           std::optional<QString> apiKey = QStringLiteral("cloud-key"),
                           std::optional<QString> resourceID = std::nullopt);
ZenuCloudSnapshotPtr document(std::vector<ZenuCloudProvider> providers, QMap<QString, ZenuCloudScene> scenes,
                              std::optional<ZenuCloudSettings> settings = std::nullopt, QMap<QString, QString> prompts = {},
                              qint64 revision = 1);
