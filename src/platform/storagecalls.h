#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

// The calls that look names up on a file system: open, look up, list, delete, and the writing of a
// file that replaces another. On a share that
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

// A new file that takes the place of `path` whole or not at all, as a save does: it is made beside
// it under a hidden name, written, put on the disk, and only then renamed over it, with the old
// file's permissions (through a symbolic link, the file the link leads to is replaced). Made and
// written in the call process: the bytes travel there, and this process never holds a descriptor
// of the new file, so a share that stops answering in the middle of a save holds that process
// alone. Each step waits for its answer until `stop` (when given) turns true; it then fails with
// ECANCELED. Dropped before commit() has succeeded, it leaves everything as it was: the new file
// is removed.
class Replacement {
public:
    explicit Replacement(const std::atomic<bool>* stop = nullptr) : m_stop(stop) {}
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // Makes the new file for `path` (absolute); false, with errno set, when it cannot be made.
    bool begin(const char* path);
    // Writes `size` bytes at `offset` of the new file; false, with errno set, once writing failed.
    bool write(std::uint64_t offset, const void* data, std::size_t size);
    // Copies all of the open file `source` (read from its start, whatever its position) to `offset`
    // of the new file: the bytes copied, or -1 with errno set (`unreadable` tells whether reading
    // `source` failed). The reading is the call process's too.
    std::int64_t copy(std::uint64_t offset, int source, bool* unreadable);
    // Puts the new file in the old one's place; false, with errno set, when it is not (the old one
    // is left as it was).
    bool commit();

private:
    // Sends one message to the call process, waiting for room; false with errno set.
    bool send(const void* head, std::size_t headBytes, const void* data, std::size_t size, int fd = -1);
    // Waits for the call process's answer; true when it reports success (with `result`, a count
    // of bytes is a success too), else false with errno set.
    bool answered(std::int64_t* result = nullptr);
    void end();

    int m_socket = -1;
    const std::atomic<bool>* m_stop = nullptr;
};

} // namespace bildreigen::storage
