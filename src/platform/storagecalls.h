#pragma once

#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

// The calls that look names up on a file system: open, look up, list, delete. On a share that
// stopped answering, such a call can wait in the kernel for ever, and a thread waiting there keeps
// its whole process from ending (the kernel waits for the share's answer even for a process that
// is killed). Once startCallProcess() has run, these calls are made in a small process of the
// program's own, forked at start, and the calling thread waits for the answer in a wait the
// kernel can end: the program ends when its window closes, and only that process is left to the
// share. A descriptor the call opens comes back into this process. Each call returns what the
// system call of its name returns and sets errno as it does.
namespace bildreigen::storage {

// Forks the call process. Only while this process has one thread (first in main()); without it,
// or once it is gone, the calls are made right here.
void startCallProcess();
// Whether calls go to that process (for tests).
bool callProcessRunning();

int openAt(int dir, const char* name, int flags);
// fstatat(2); `name` "" with AT_EMPTY_PATH looks at `dir` itself.
int statAt(int dir, const char* name, struct stat* info, int flags);
int unlinkAt(int dir, const char* name, int flags);
// getdents64(2) on the open folder `fd`: at most `size` bytes of entries.
ssize_t readEntries(int fd, void* buffer, size_t size);

} // namespace bildreigen::storage
