#include "platform/confinement.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bildreigen::confinement {

namespace {

// What decoding a picture from descriptors it was given needs, and nothing that reaches outside:
// reading and writing descriptors already open (the pixels go into the viewer's memfd: no memory
// of the helper's own outside its address space limit), memory (never new code), clocks, and
// ending. The decoder runs on one thread. Calls that take a process id, a path or a descriptor's
// owner are not here, or only with arguments that keep them to the process itself (below).
constexpr int kAllowed[] = {
    SCMP_SYS(read),
    SCMP_SYS(write),
    SCMP_SYS(readv),
    SCMP_SYS(writev),
    SCMP_SYS(pread64),
    SCMP_SYS(lseek),
    SCMP_SYS(recvmsg),
    SCMP_SYS(sendmsg),
    SCMP_SYS(close),
    SCMP_SYS(fstat),
    SCMP_SYS(munmap),
    SCMP_SYS(mremap),
    SCMP_SYS(madvise),
    SCMP_SYS(brk),
    SCMP_SYS(futex),
    SCMP_SYS(clock_gettime),
    SCMP_SYS(clock_nanosleep),
    SCMP_SYS(nanosleep),
    SCMP_SYS(gettimeofday),
    SCMP_SYS(sched_yield),
    SCMP_SYS(sched_getaffinity),
    SCMP_SYS(getpid),
    SCMP_SYS(gettid),
    SCMP_SYS(getrandom),
    SCMP_SYS(set_robust_list),
    SCMP_SYS(rseq),
    SCMP_SYS(rt_sigprocmask),
    SCMP_SYS(rt_sigreturn),
    SCMP_SYS(sigaltstack),
    SCMP_SYS(ftruncate),
    SCMP_SYS(getrusage),
    SCMP_SYS(getrlimit),
    SCMP_SYS(exit),
    SCMP_SYS(exit_group),
    SCMP_SYS(restart_syscall),
};

// The descriptor commands the decoder uses: its flags. Not F_SETFL (O_ASYNC signals another
// process), F_SETOWN, F_SETSIG, F_SETLEASE, or the seals of the viewer's memfd.
constexpr int kFcntlCommands[] = {F_GETFD, F_SETFD, F_GETFL};

// Calls that look up a path. They fail with "permission denied" instead of ending the process: a
// library that looks for a configuration file on first use goes on without it. There is nothing
// to find anyway where the helper runs in an empty root.
constexpr int kPathLookups[] = {
    SCMP_SYS(open),       SCMP_SYS(openat),     SCMP_SYS(openat2), SCMP_SYS(stat),      SCMP_SYS(lstat),
    SCMP_SYS(newfstatat), SCMP_SYS(statx),      SCMP_SYS(access),  SCMP_SYS(faccessat), SCMP_SYS(faccessat2),
    SCMP_SYS(readlink),   SCMP_SYS(readlinkat), SCMP_SYS(statfs),  SCMP_SYS(getcwd),
};

bool fail(std::string* why, const char* what, int error) {
    if (why)
        *why = std::string(what) + ": " + std::strerror(error);
    return false;
}

} // namespace

std::int64_t addressSpaceInUse() {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (!status)
        return 0;
    char line[256];
    long long kib = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmSize: %lld kB", &kib) == 1)
            break;
    std::fclose(status);
    return kib * 1024;
}

bool confine(const Limits& limits, std::string* why) {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return fail(why, "PR_SET_NO_NEW_PRIVS", errno);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const rlimit files{rlim_t(limits.openFiles), rlim_t(limits.openFiles)};
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0)
        return fail(why, "RLIMIT_NOFILE", errno);
    if (limits.addressSpace > 0) {
        const rlimit space{rlim_t(limits.addressSpace), rlim_t(limits.addressSpace)};
        if (::setrlimit(RLIMIT_AS, &space) != 0)
            return fail(why, "RLIMIT_AS", errno);
    }

    if (limits.processorSeconds > 0) {
        const rlimit time{rlim_t(limits.processorSeconds), rlim_t(limits.processorSeconds)};
        if (::setrlimit(RLIMIT_CPU, &time) != 0)
            return fail(why, "RLIMIT_CPU", errno);
    }

    if (limits.fileSize >= 0) {
        const rlimit size{rlim_t(limits.fileSize), rlim_t(limits.fileSize)};
        if (::setrlimit(RLIMIT_FSIZE, &size) != 0)
            return fail(why, "RLIMIT_FSIZE", errno);
    }

    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!filter)
        return fail(why, "seccomp_init", ENOMEM);
    int rc = seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1);
    for (const int call : kAllowed)
        if (rc == 0)
            rc = seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0);
    for (const int command : kFcntlCommands)
        if (rc == 0)
            rc = seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 1,
                                  SCMP_A1(SCMP_CMP_EQ, scmp_datum_t(command)));
    for (const int call : kPathLookups)
        if (rc == 0)
            rc = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), call, 0);
    // Limits are read, never set: prlimit64 only on the process itself (pid 0 or its own number)
    // and without a new limit. The viewer sets them from outside.
    for (const pid_t self : {pid_t(0), ::getpid()})
        if (rc == 0)
            rc = seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 2,
                                  SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(self)), SCMP_A2(SCMP_CMP_EQ, 0));
    // Memory, but no new code: a mapping or a change of one that asks for execution is refused
    // (pkey_mprotect is not allowed at all).
    for (const int call : {SCMP_SYS(mmap), SCMP_SYS(mprotect)}) {
        if (rc == 0)
            rc = seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1, SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
        if (rc == 0)
            rc = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 1,
                                  SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, PROT_EXEC));
    }
    // No new thread and no new process (so no namespace made by clone either): refused, as a
    // system short of them would, for a library that would like a worker.
    if (rc == 0)
        rc = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EAGAIN), SCMP_SYS(clone), 0);
    if (rc == 0)
        rc = seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
    // Naming a thread does no harm and is refused quietly.
    if (rc == 0)
        rc = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(prctl), 0);
    if (rc == 0)
        rc = seccomp_load(filter);
    seccomp_release(filter);
    if (rc != 0)
        return fail(why, "seccomp", -rc);
    return true;
}

} // namespace bildreigen::confinement
