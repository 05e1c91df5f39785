/*
 * Starts a helper process, directly or under bubblewrap, and then watches and limits it from
 * outside through /proc, prlimit and pidfds. Under bubblewrap the process id that start() gives is
 * bubblewrap's, so childOf() must read the report first to learn the helper's own, which the
 * limits and holdings are meant for. A process id can be reused once its process is reaped, hence
 * the pidfd and the check in stillOurs(). hasEnded() only looks, while reap() gives the number up
 * and comes last. Nothing is kept between calls: the caller holds the ids and closes the socket
 * and the pidfd.
 */
#include "platform/helperprocess.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bildreigen::helperprocess {

namespace {
// Reads errno, so it has to run before any call that may change it, such as the closes on the
// error paths.
QString failed(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}
} // namespace

bool start(const Launch& launch, Started* started, int* error, QString* why) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        *error = errno;
        *why = failed("socketpair");
        return false;
    }
    const bool wrapped = !launch.bubblewrap.isEmpty();
    // Both stay -1 without bubblewrap, and the tests for >= 0 below rely on that.
    int info[2] = {-1, -1};
    if (wrapped && ::pipe2(info, O_CLOEXEC) != 0) {
        *error = errno;
        *why = failed("pipe");
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    // The child carries these out in the order they are added. The closing of everything higher
    // comes last because the duplications still need the original descriptors. It starts above
    // infoFd under bubblewrap, so infoFd must be the larger number or the socket would be closed
    // too: with 3 and 4, closing starts at 5, and without bubblewrap at 4.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Nothing to read, nothing to say but through the socket; the root folder as its own.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // A helper taken over by a file could write escape sequences to the user's terminal.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], launch.socketFd); // without close-on-exec
    if (info[1] >= 0)
        posix_spawn_file_actions_adddup2(&actions, info[1], launch.infoFd);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    // Nothing else of the viewer's, even a descriptor another thread opened without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, (info[1] >= 0 ? launch.infoFd : launch.socketFd) + 1);

    std::vector<QByteArray> arguments;
    if (wrapped) {
        // New namespaces of every kind the kernel allows an unprivileged process, an empty root
        // with /usr read-only (the helper's libraries; /lib and /lib64 lead there on Debian), the
        // process table of its own namespace, no variables, and an end with the viewer.
        arguments = {launch.bubblewrap,
                     "--unshare-all",
                     "--cap-drop",
                     "ALL",
                     "--die-with-parent",
                     "--new-session",
                     "--clearenv",
                     "--as-pid-1",
                     "--ro-bind",
                     "/usr",
                     "/usr",
                     "--symlink",
                     "usr/lib",
                     "/lib",
                     "--symlink",
                     "usr/lib64",
                     "/lib64",
                     "--ro-bind-try",
                     "/etc/ld.so.cache",
                     "/etc/ld.so.cache",
                     "--proc",
                     "/proc",
                     "--chdir",
                     "/",
                     "--setenv",
                     "GLIBC_TUNABLES",
                     launch.tunables,
                     "--info-fd",
                     QByteArray::number(launch.infoFd)};
        // The new root holds only /usr, so a helper anywhere else, say under /opt, is bound
        // read-only at its own path.
        if (!launch.program.startsWith("/usr/"))
            arguments.insert(arguments.end(), {"--ro-bind", launch.program, launch.program});
        // Ends bubblewrap's own options; what follows is the helper and its arguments.
        arguments.emplace_back("--");
    }
    arguments.push_back(launch.program);
    if (launch.addressSpaceMiB > 0)
        arguments.insert(arguments.end(), {"--address-space", QByteArray::number(launch.addressSpaceMiB)});
    // These pointers lead into the strings of `arguments`, which must not change from here until
    // the spawn.
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Under bubblewrap the helper's one variable is set inside (--setenv above) and bubblewrap gets
    // none: with the tunables its own small heap, kept for the helper's life, would take a whole
    // huge page (2 MiB).
    QByteArray tunables = QByteArrayLiteral("GLIBC_TUNABLES=") + launch.tunables;
    char* variables[] = {wrapped ? nullptr : tunables.data(), nullptr};
    pid_t pid = -1;
    // The error number is returned rather than left in errno, so failed() cannot be used for it.
    // The program is not searched for in PATH.
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), variables);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    // While this side kept the write end open, childOf() would never see the end of the report.
    if (info[1] >= 0)
        ::close(info[1]);
    if (rc != 0) {
        ::close(ends[0]);
        if (info[0] >= 0)
            ::close(info[0]);
        *error = rc;
        *why = QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(argv[0]), QString::fromLocal8Bit(std::strerror(rc)));
        return false;
    }
    *started = Started{pid, ends[0], info[0]};
    return true;
}

// Blocks until the writer closes its end or the report has grown to 4096 bytes. A report that is
// cut short or is not JSON parses to an empty object and so gives -1.
pid_t childOf(int info) {
    QByteArray report;
    char chunk[512];
    for (ssize_t n; (n = ::read(info, chunk, sizeof chunk)) > 0 && report.size() < 4096;)
        report.append(chunk, n);
    ::close(info);
    const int inner = QJsonDocument::fromJson(report).object().value(QLatin1String("child-pid")).toInt(-1);
    return inner > 0 ? pid_t(inner) : -1;
}

// The descriptor stays tied to this very process even after its number is reused. The caller
// closes it.
int pidfdOf(pid_t pid) {
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

// A child of ours keeps its number until reap(), so equal ids are proof enough. Otherwise signal 0
// is used, which delivers nothing and only fails once the process is gone.
bool stillOurs(pid_t inner, pid_t pid, int pidfd) {
    return inner > 0 && (inner == pid || (pidfd >= 0 && ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0));
}

// Only the soft limits move; the hard ones are passed back as read. `inner` must be a real process
// id, since prlimit takes 0 for the calling process.
void limitTask(pid_t inner, qint64 fileBytes, int taskSeconds) {
    rlimit current{};
    if (::prlimit(inner, RLIMIT_FSIZE, nullptr, &current) == 0) {
        const rlimit size{std::min<rlim_t>(rlim_t(fileBytes), current.rlim_max), current.rlim_max};
        ::prlimit(inner, RLIMIT_FSIZE, &size, nullptr);
    }
    const long long used = processorSeconds(inner);
    if (used >= 0 && ::prlimit(inner, RLIMIT_CPU, nullptr, &current) == 0) {
        // The kernel counts processor time from the start of the process, not of the task: after 7
        // seconds used, a 10 second task gets a limit of 17, or the hard limit if that is lower.
        const rlimit time{std::min<rlim_t>(rlim_t(used + taskSeconds), current.rlim_max), current.rlim_max};
        ::prlimit(inner, RLIMIT_CPU, &time, nullptr);
    }
}

long long processorSeconds(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // After the name in parentheses (which may hold anything): state, then fields 4 to 15.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    // Index 0 is field 3, so 11 and 12 are fields 14 and 15, user and system time in clock ticks.
    // 250 and 130 ticks at 100 a second give 3, rounded down.
    return (fields[11].toLongLong() + fields[12].toLongLong()) / (ticks > 0 ? ticks : 100);
}

Holdings holdingsOf(pid_t inner, int lastFd) {
    Holdings holdings;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(inner));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        holdings.running = line.mid(line.lastIndexOf(')') + 2, 1) == "R";
    }
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(inner));
    if (descriptors.exists()) {
        // Links to sockets and pipes have targets that are no real paths, and QDir lists such
        // entries only with QDir::System.
        const QStringList open = descriptors.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
        holdings.extraDescriptors =
            std::any_of(open.begin(), open.end(), [lastFd](const QString& fd) { return fd.toInt() > lastFd; });
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(inner));
    if (!status.open(QIODevice::ReadOnly))
        return holdings;
    const auto field = [](const QByteArray& all, const char* name) {
        const qsizetype at = all.indexOf(name);
        return at < 0 ? 0LL : all.mid(at + qsizetype(std::strlen(name))).trimmed().split(' ').value(0).toLongLong();
    };
    const QByteArray all = status.readAll();
    holdings.known = true;
    holdings.threads = field(all, "Threads:");
    // The kernel writes this value as a number, a space and kB, so the first word is the KiB
    // count; a process without the line gives 0.
    holdings.residentKiB = field(all, "VmRSS:");
    return holdings;
}

// While the child still runs, waitid succeeds but leaves si_pid at 0, hence the comparison. The
// pidfd becomes readable when its process ends, which covers a helper that is not our own child;
// neither test waits.
bool hasEnded(pid_t pid, int pidfd) {
    siginfo_t info{};
    pollfd process{pidfd, POLLIN, 0};
    return (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) ||
           (pidfd >= 0 && ::poll(&process, 1, 0) > 0);
}

// Blocks until the child ends, starting again when a signal interrupts. Afterwards the system may
// give the number to another process, so it must not be used any more.
void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace bildreigen::helperprocess
