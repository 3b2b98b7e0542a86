/*
 * Both ways of relaunching end in one list, in call order, with the process id and program path
 * they were given.
 */
#pragma once

#include "platform/ProcessRelauncher.h"

#include <QList>
#include <QMutex>

// Records relaunch requests instead of ending anything.
class SimulatedProcessRelauncher final : public ProcessRelauncher {
public:
    struct Request {
        qint64 pid;
        QString programPath;
    };

    bool relaunch(qint64 pid, const QString& programPath, QString* error) override;
    bool relaunchAfterExit(qint64 pid, const QString& programPath, const FirstStart&, QString* error) override
    {
        // The request is logged at once, without waiting for an exit, and the `FirstStart` is not
        // kept, so `requests` cannot tell the two calls apart.
        return relaunch(pid, programPath, error);
    }

    // Test face.
    void setLaunchError(const QString& error);
    // Returns a copy, so later requests do not show in a list already taken.
    QList<Request> requests() const;

private:
    mutable QMutex m_mutex;
    QString m_launchError;
    QList<Request> m_requests;
};
