#pragma once

#include "platform/HostResolver.h"

#include <QHash>
#include <QMutex>
#include <QStringList>

#include <chrono>

// Scripted answers per host name. A host with several scripted answers gives them in
// turn (the last one repeats), so a name can change its addresses between lookups. A host
// without a script answers nothing. A delay longer than the deadline answers nothing.
class SimulatedHostResolver final : public HostResolver {
public:
    QStringList lookup(const QString& host, std::chrono::milliseconds deadline) override;

    // Test face.
    void answer(const QString& host, const QStringList& addresses);
    void answerInTurn(const QString& host, const QList<QStringList>& answers);
    void delay(const QString& host, std::chrono::milliseconds delay);
    // Every host looked up, in order.
    QStringList lookups() const;

private:
    mutable QMutex m_mutex;
    QHash<QString, QList<QStringList>> m_answers;
    QHash<QString, int> m_served;
    QHash<QString, std::chrono::milliseconds> m_delays;
    QStringList m_lookups;
};
