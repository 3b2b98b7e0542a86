#pragma once

#include <QObject>

#include <atomic>
#include <exception>
#include <memory>

// The running task of one screenshot session: cancelled by its owner, finished once its
// last result is applied. Lives on the main thread; only `cancelled` crosses threads.
class ScreenshotSessionHandle : public QObject {
    Q_OBJECT
public:
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);

    void cancel() { cancelled->store(true); }
    bool isCancelled() const { return cancelled->load(); }
    bool isFinished() const { return m_finished; }
    void markFinished();

signals:
    void finished();

private:
    bool m_finished = false;
};

// Thrown when the voice input that asked for a screenshot is no longer the current one.
class InputNoLongerCurrent : public std::exception {
public:
    const char* what() const noexcept override { return "input no longer current"; }
};
