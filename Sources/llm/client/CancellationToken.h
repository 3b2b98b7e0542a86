#pragma once

#include <QObject>

#include <memory>

// Held by the owner of a run; the run's coroutines check it after each suspension and
// abort their transfers when it fires. Lives on the thread of the run.
class CancellationToken : public QObject {
    Q_OBJECT
public:
    static std::shared_ptr<CancellationToken> make() { return std::make_shared<CancellationToken>(); }

    bool isCancelled() const { return m_cancelled; }
    // Idempotent; emits `cancelled` once.
    void cancel();

signals:
    void cancelled();

private:
    bool m_cancelled = false;
};
