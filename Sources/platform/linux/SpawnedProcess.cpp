/*
 * Starts a tool with its output on a pipe, reads that pipe until it ends, then reaps the child and
 * returns its exit code with the text. One deadline spans both the reading and the waiting, so a
 * long read leaves less time for the exit. A started child goes through waitpid before the
 * function returns, which keeps it from staying behind as a zombie.
 */
#include "platform/linux/SpawnedProcess.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace {

void closeDescriptor(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

std::optional<SpawnedProcess::Result> SpawnedProcess::run(const QString& program, const QStringList& arguments,
                                                          std::chrono::milliseconds deadline)
{
    int pipe[2] = {-1, -1};
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child runs these actions in the order added: the pipe must be on 1 and 2 before
    // everything from 3 up is closed.
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    const QByteArray path = program.toLocal8Bit();
    std::vector<QByteArray> words {path};
    for (const QString& argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    // argv only points into the buffers of words, which must stay alive and unchanged until the
    // spawn returns.
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, the read below would never see the end of the output.
    closeDescriptor(pipe[1]);
    if (spawned != 0) {
        closeDescriptor(pipe[0]);
        return std::nullopt;
    }

    Result result;
    const QDeadlineTimer until(deadline);
    bool timedOut = false;
    for (;;) {
        pollfd readable {pipe[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, int(until.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            timedOut = true;
            break;
        }
        char buffer[4096];
        const ssize_t count = ::read(pipe[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        result.output.append(buffer, count);
    }
    closeDescriptor(pipe[0]);
    // The output ended with the tool, or a child of it holds the pipe: either way the tool
    // gets what is left of the deadline to exit.
    if (timedOut)
        ::kill(pid, SIGKILL);
    int status = 0;
    for (;;) {
        // Before a kill, WNOHANG gives 0 while the tool runs, so the deadline is checked about
        // every millisecond; after SIGKILL a blocking wait collects it.
        const pid_t reaped = ::waitpid(pid, &status, timedOut ? 0 : WNOHANG);
        if (reaped == pid)
            break;
        if (reaped < 0 && errno == EINTR)
            continue;
        if (reaped < 0)
            return std::nullopt;
        if (until.hasExpired()) {
            ::kill(pid, SIGKILL);
            timedOut = true;
            continue;
        }
        ::usleep(1000);
    }
    if (timedOut || !WIFEXITED(status))
        return std::nullopt;
    result.exitCode = WEXITSTATUS(status);
    return result;
}
