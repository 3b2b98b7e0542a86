#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// The program's bundle: its identifier, its information dictionary (build facts
// written at configure time) and the folder of its resources.
class ApplicationBundle {
public:
    virtual ~ApplicationBundle() = default;

    // Empty when the bundle has no identifier.
    virtual QString identifier() const = 0;
    virtual QVariantMap infoDictionary() const = 0;
    // The resources folder ("BundledConfiguration", "Prompts", catalogues, sounds).
    virtual QString resourcesDirectory() const = 0;

    QVariant infoValue(const QString& key) const { return infoDictionary().value(key); }
    // Path of a resource inside the resources folder, or empty when it does not exist.
    QString resourcePath(const QString& relativePath) const;

    // The bundle of the running program.
    static const ApplicationBundle& main();
    // The running program's file, also before (or without) a QCoreApplication.
    static QString runningExecutablePath();
};
