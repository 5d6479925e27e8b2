/*
 * Starts outside tools, gathers what they print, and on top of that builds and unpacks the
 * package. run_tool spawns the tool with both output streams on one pipe, drains the pipe and then
 * reaps the process. build_deb and unpack_deb run cpack and dpkg-deb through it, take an exit code
 * other than 0 as failure and put the tool's output into the error text. The functions share no
 * state, but unpack_deb needs a .deb such as build_deb finds.
 */
#include "package_tools.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelmora::package {

QByteArray run_tool(const QString &program, const QStringList &arguments, int *exit_code,
                    const QProcessEnvironment &environment)
{
    // posix_spawn, not QProcess: under qemu-user (the arm64 build's tests)
    // QProcess cannot start anything, since qemu refuses the clone() flags
    // of Qt's forkfd; a vfork-style spawn it runs as a plain fork.
    *exit_code = -1;
    // argv and envp hold only pointers into these byte arrays, so each array list is complete
    // before the first pointer is taken, and both lists outlive the spawn.
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<QByteArray> assignments;
    for (const QString &assignment : environment.toStringList())
        assignments.push_back(assignment.toLocal8Bit());
    std::vector<char *> argv, envp;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    for (QByteArray &assignment : assignments)
        envp.push_back(assignment.data());
    envp.push_back(nullptr);

    int out[2];
    // Close-on-exec keeps the original pipe ends out of the tool; the copies that dup2 puts on
    // stdout and stderr lose the flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0)
        return QByteArrayLiteral("pipe: ") + std::strerror(errno);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its own write end, or read() below would never see the end of the
    // output.
    close(out[1]);
    if (failed != 0) {
        close(out[0]);
        return (program + QStringLiteral(": ")).toUtf8() + std::strerror(failed);
    }

    // Read until the tool closes its output, two minutes at most.
    QByteArray text;
    QDeadlineTimer deadline(120000);
    for (;;) {
        pollfd readable{out[0], POLLIN, 0};
        // Clamped at 0 because poll takes a negative timeout as "wait for ever".
        const int ready = poll(&readable, 1, int(std::max<qint64>(deadline.remainingTime(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        // 0 means the time is up, a negative value that poll itself failed; the kill lets waitpid
        // below return in both cases.
        if (ready <= 0) {
            kill(pid, SIGKILL);
            text += "\n(killed: did not end in time)";
            break;
        }
        char chunk[4096];
        const ssize_t got = read(out[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(chunk, got);
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A tool ended by a signal leaves -1 in place, and so does one that exits by itself after the
    // deadline.
    if (WIFEXITED(status) && !deadline.hasExpired())
        *exit_code = WEXITSTATUS(status);
    return text;
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool build_deb(const QString &cpack_config, const QString &folder, QString &deb, QString &error)
{
    int code = 0;
    const QByteArray out =
        run_tool(QStringLiteral("cpack"),
                 {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), folder,
                  QStringLiteral("--config"), cpack_config},
                 &code);
    if (code != 0) {
        error = QStringLiteral("cpack failed:\n") + QString::fromUtf8(out);
        return false;
    }
    const QStringList debs = QDir(folder).entryList({QStringLiteral("*.deb")}, QDir::Files);
    // A .deb left in the folder by an earlier build counts too, so the caller needs a folder
    // without one.
    if (debs.size() != 1) {
        error = QStringLiteral("cpack made %1 .deb files in %2").arg(debs.size()).arg(folder);
        return false;
    }
    deb = QDir(folder).filePath(debs.first());
    return true;
}

bool unpack_deb(const QString &deb, const QString &root, QString &error)
{
    int code = 0;
    const QByteArray out =
        run_tool(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, root}, &code);
    if (code != 0) {
        error = QStringLiteral("dpkg-deb -x failed:\n") + QString::fromUtf8(out);
        return false;
    }
    return true;
}

} // namespace kelmora::package
