#pragma once

#include <QByteArray>
#include <QString>
#include <sys/types.h>

// The operating system's side of a decoder helper: starting it (under bubblewrap where asked),
// telling which process it is inside bubblewrap's, setting a task's limits from outside, reading
// what it holds, and reaping it. Which helper serves what, and what is believed of it, is the
// decoder pool's (core/confineddecoder.h).
namespace bildreigen::helperprocess {

// How a helper is started.
struct Launch {
    QByteArray program;    // the helper's path
    QByteArray bubblewrap; // bubblewrap's path; empty: the helper is started as it is
    QByteArray tunables;   // the one variable it gets: the C library's tunables
    int addressSpaceMiB = 0;
    int socketFd = 3; // where the helper finds its socket
    int infoFd = 4;   // and bubblewrap its report (only under bubblewrap)
};

struct Started {
    pid_t pid = -1;  // the process started: bubblewrap's, or the helper's itself
    int socket = -1; // this side of the helper's socket
    int info = -1;   // bubblewrap's report, where it runs under bubblewrap
};

// Starts a helper as `launch` says: its standard input, output and errors the null device, / its
// folder, none of this process's descriptors but its socket (and bubblewrap's report). Under
// bubblewrap: new namespaces of every kind, no capabilities, an empty root with only /usr
// read-only, no variables, an end with this process. False, with the error number and what
// failed, when it could not be started.
bool start(const Launch& launch, Started* started, int* error, QString* why);

// The helper's own process inside bubblewrap's, from bubblewrap's report (read to its end and
// closed); -1 when the report does not say.
pid_t childOf(int info);
// A pidfd of `pid`, -1 where there is none.
int pidfdOf(pid_t pid);
// Whether `inner` is still the helper started as `pid`: where it is not our child (inside
// bubblewrap's), only its pidfd can tell that the number is not another process's by now.
bool stillOurs(pid_t inner, pid_t pid, int pidfd);

// Sets the limits of the helper's next task from outside: the size of a file it may write, and
// processor time for `taskSeconds` more than it has used (both within its hard limits).
void limitTask(pid_t inner, qint64 fileBytes, int taskSeconds);
// The processor time `pid` has used, in seconds; -1 when it cannot be read.
long long processorSeconds(pid_t pid);

// What a helper holds while it waits for a task: whether it runs at all, whether it has a
// descriptor above `lastFd`, its threads and its resident memory. `known` is false where none
// of it could be read.
struct Holdings {
    bool known = false;
    bool running = false;
    bool extraDescriptors = false;
    long long threads = 0;
    long long residentKiB = 0;
};
Holdings holdingsOf(pid_t inner, int lastFd);

// Whether the child `pid`, or the process of `pidfd` (-1: none), has ended; the child is not
// reaped, so its number stays ours until reap().
bool hasEnded(pid_t pid, int pidfd);
// Waits for the child `pid` to end and takes its status.
void reap(pid_t pid);

} // namespace bildreigen::helperprocess
