#pragma once

#include <QString>
#include <QtGlobal>

// Shutting a process in before it reads untrusted bytes: it keeps only the system calls that
// decoding needs, and limits on memory, processor time and open files.
namespace bildreigen::confinement {

struct Limits {
    qint64 addressSpace = 0; // bytes of address space in all, 0: no limit
    int openFiles = 16;
};

// Confines the calling process for good: no new privileges, the limits, and a seccomp filter that
// kills the process on any system call outside the list (opening files, sockets, running
// programs, tracing, ... ). Every thread started later is confined alike. On failure nothing is
// confined and `why` says what failed.
bool confine(const Limits& limits, QString* why);

// Lets the process spend `seconds` more of processor time from now on; past it the kernel ends it.
void allowProcessorTime(int seconds);

// The address space the process takes now, in bytes.
qint64 addressSpaceInUse();

} // namespace bildreigen::confinement
