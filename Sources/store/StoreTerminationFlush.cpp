/*
 * Turns a termination signal into an ordinary quit, with a forced exit as fallback. The handler
 * writes the signal number to a pipe; a detached thread reads it, queues the quit on the
 * application's thread and waits for markMainThreadFinished().
 */
#include "store/StoreTerminationFlush.h"

#include <QCoreApplication>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

int wakePipe[2] = {-1, -1};
std::mutex finishedMutex;
std::condition_variable finishedChanged;
bool mainFinished = false;
std::function<void()> quitRequest;

void onTerminate(int signal)
{
    // A handler may use only async-signal-safe calls, hence a bare write, and must leave errno as
    // the interrupted code had it.
    const int saved = errno;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &byte, 1);
    errno = saved;
}

void watch(std::weak_ptr<SerialQueue> queue, std::chrono::milliseconds grace)
{
    char byte = SIGTERM;
    while (::read(wakePipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (quitRequest)
            QMetaObject::invokeMethod(app, quitRequest, Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
    }
    {
        std::unique_lock lock(finishedMutex);
        // The predicate covers a finish reported before the wait began as well as spurious
        // wake-ups.
        if (finishedChanged.wait_for(lock, grace, [] { return mainFinished; }))
            return;
    }
    // The main thread is stuck: write what is queued and leave before the KILL.
    if (auto persistence = queue.lock())
        persistence->sync([] {});
    ::_exit(128 + int(byte));
}

} // namespace

void StoreTerminationFlush::install(std::weak_ptr<SerialQueue> persistenceQueue, std::chrono::milliseconds grace,
                                    std::function<void()> requestQuit)
{
    // A repeated call changes nothing. The pipe and quitRequest must be set before the handlers
    // and the thread that use them.
    if (wakePipe[0] >= 0 || ::pipe2(wakePipe, O_CLOEXEC) != 0)
        return;
    quitRequest = std::move(requestQuit);
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // An interrupt from the terminal and a closed terminal end the program the same way.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    std::thread(watch, std::move(persistenceQueue), grace).detach();
}

void StoreTerminationFlush::markMainThreadFinished()
{
    {
        std::lock_guard lock(finishedMutex);
        mainFinished = true;
    }
    finishedChanged.notify_all();
}
