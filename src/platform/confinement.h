#pragma once

#include <cstdint>
#include <string>

// Shutting a process in before it reads untrusted bytes: it keeps only the system calls that
// decoding needs, and limits on memory, processor time and open files.
namespace bildreigen::confinement {

struct Limits {
    std::int64_t addressSpace = 0; // bytes of address space in all, 0: no limit
    int openFiles = 16;
    // bytes any file of the process may reach (the memfd for the pixels), -1: no limit. The
    // viewer lowers the soft limit from outside for each task; the process can never raise it.
    std::int64_t fileSize = -1;
    // Seconds of processor time in all, soft and hard: a process that holds off the warning signal
    // is killed at this limit. 0: no limit. The viewer lowers the soft limit for each task.
    int processorSeconds = 0;
};

// Confines the calling process for good: no new privileges, the limits, and a seccomp filter that
// kills the process on any system call outside the list (sockets, running programs, tracing,
// signals, setting limits, ... ), refuses every lookup of a path, every new thread or process and
// every new executable mapping. On failure nothing is confined and `why` says what failed.
bool confine(const Limits& limits, std::string* why);

// The address space the process takes now, in bytes.
std::int64_t addressSpaceInUse();

} // namespace bildreigen::confinement
