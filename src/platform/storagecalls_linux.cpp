#include "platform/storagecalls.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace bildreigen::storage {

namespace {

// What the program and its call process say to each other. A call goes over the one channel as a
// single message, with the caller's reply socket and the folder it names attached; the answer comes
// back on that reply socket, with the descriptor an open made attached. Only the caller's thread
// waits for it, so a call the share never answers holds nothing but that thread.
enum class Op : std::uint32_t { Open = 1, Stat = 2, Unlink = 3, Entries = 4, Replace = 5 };

struct Call {
    Op op = Op::Open;
    std::int32_t flags = 0;
    std::uint32_t nameBytes = 0; // the name follows, without its terminating zero
    std::uint32_t size = 0;      // the most bytes of entries wanted
    std::int32_t hasFolder = 0;  // a folder descriptor is attached after the reply socket
};

struct Answer {
    std::int64_t result = -1;
    std::int32_t error = 0;
    std::uint32_t bytes = 0; // the struct stat or the entries that follow
};

// A file being replaced: the program sends its bytes in pieces (or a file to copy them from), then the
// word to put it in place; the call process answers once when the new file is made, once for each
// copy (the bytes copied, or kUnreadable when the file to copy from failed), and once when the new
// file is in place (or has failed).
enum class Piece : std::uint32_t { Bytes = 1, Commit = 2, Copy = 3 };
constexpr std::int64_t kUnreadable = -2;

struct PieceHead {
    Piece kind = Piece::Bytes;
    std::uint32_t unused = 0;
    std::uint64_t offset = 0; // where the bytes that follow go
};

constexpr std::size_t kMaxPiece = 64 * 1024;
constexpr std::size_t kMaxName = 4096;
constexpr std::size_t kMaxEntryBytes = 64 * 1024;
// Calls under way in the call process at once; a call beyond them waits for one to end. Each call
// under way holds a thread of the program too, so this is a bound for a runaway only: calls that a
// share holds for ever take a worker each, and the rest must still find one (the program's
// decoding threads, the storage threads of every click on a file whose look-up hangs).
constexpr int kMaxWorkers = 1024;

std::atomic<int> g_channel{-1};
pid_t g_viewer = 0;
// Files being replaced in the call process: it ends only once they are cleared up (or after a while).
std::atomic<int> g_replacing{0};

// The socket this thread's answers come back on: one end kept, the other sent with each call.
struct ReplySocket {
    int mine = -1, theirs = -1;
    ReplySocket() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0) {
            mine = ends[0];
            theirs = ends[1];
        }
    }
    ~ReplySocket() {
        for (const int fd : {mine, theirs})
            if (fd >= 0)
                ::close(fd);
    }
    ReplySocket(const ReplySocket&) = delete;
    ReplySocket& operator=(const ReplySocket&) = delete;
};

// Sends `bytes` (two parts) with up to two descriptors attached; `flags` for sendmsg(2) besides
// MSG_NOSIGNAL.
ssize_t sendParts(int socket, const void* head, std::size_t headBytes, const void* tail, std::size_t tailBytes,
                  const int* fds, int count, int flags = 0) {
    iovec parts[2] = {{const_cast<void*>(head), headBytes}, {const_cast<void*>(tail), tailBytes}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = tailBytes ? 2 : 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 2)] = {};
    if (count > 0) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * std::size_t(count));
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * std::size_t(count));
        std::memcpy(CMSG_DATA(header), fds, sizeof(int) * std::size_t(count));
    }
    ssize_t n;
    do
        n = ::sendmsg(socket, &message, MSG_NOSIGNAL | flags);
    while (n < 0 && errno == EINTR);
    return n;
}

// Receives one message into two parts; the descriptors that came with it go to `fds` (the rest
// of `fds` is -1). Its length, or -1.
ssize_t receiveParts(int socket, void* head, std::size_t headBytes, void* tail, std::size_t tailBytes, int* fds,
                     int room) {
    for (int i = 0; i < room; ++i)
        fds[i] = -1;
    iovec parts[2] = {{head, headBytes}, {tail, tailBytes}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = tailBytes ? 2 : 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do
        n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return n;
    int taken = 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            if (taken < room)
                fds[taken++] = fd;
            else
                ::close(fd);
        }
    }
    return n;
}

// --- The call process ----------------------------------------------------------------------------

struct Job {
    Call call;
    std::string name;
    int reply = -1;
    int folder = -1;
};

void answerWith(int socket, std::int64_t result, int error) {
    Answer answer;
    answer.result = result;
    answer.error = error;
    sendParts(socket, &answer, sizeof answer, nullptr, 0, nullptr, 0);
}

// A new file beside `name` in `dir`, under a hidden name no file has yet; -1 with errno set when none
// can be made.
int makeNewFile(int dir, const std::string& name, mode_t mode, std::string* made) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::size_t kept = std::min<std::size_t>(name.size(), 200); // within the longest name a folder takes
    while (kept > 0 && kept < name.size() && (static_cast<unsigned char>(name[kept]) & 0xc0) == 0x80)
        --kept; // never half a UTF-8 character
    const std::string stem = "." + name.substr(0, kept) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[8];
        if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random))
            return -1;
        std::string candidate = stem;
        for (const unsigned char c : random)
            candidate += kLetters[c % (sizeof kLetters - 1)];
        const int fd = ::openat(dir, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0) {
            *made = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// Writes `size` bytes at `at` of `fd`: 0, or the error.
int writeAll(int fd, const char* data, std::size_t size, off_t at) {
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, at);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        data += written;
        size -= std::size_t(written);
        at += written;
    }
    return 0;
}

// Whether the program has hung up `conversation` (given the file up, or ended).
bool hungUp(int conversation) {
    pollfd state{conversation, 0, 0};
    return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR));
}

// Copies all of `source` (from its start) to `at` of `fd`: the bytes copied, or -1 (writing failed,
// or the program hung up `conversation` meanwhile) or kUnreadable (reading failed) with the error
// in `failure`.
std::int64_t copyAll(int source, int fd, off_t at, int conversation, int* failure) {
    std::string buffer(256 * 1024, '\0');
    std::int64_t copied = 0;
    for (;;) {
        const ssize_t n = ::pread(source, buffer.data(), buffer.size(), off_t(copied));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *failure = errno;
            return kUnreadable;
        }
        if (n == 0)
            return copied;
        if ((*failure = writeAll(fd, buffer.data(), std::size_t(n), at + off_t(copied))) != 0)
            return -1;
        copied += n;
        if (hungUp(conversation)) {
            *failure = ECANCELED;
            return -1;
        }
    }
}

// Writes what arrives on `conversation` into a new file beside `wanted` and puts it in its place
// when told to (see Replacement). The conversation ending first, the new file is removed.
void replace(const std::string& wanted, int conversation) {
    ++g_replacing;
    const struct Done {
        ~Done() { --g_replacing; }
    } done;
    // Through a symbolic link, the file it leads to; a name that is not there yet, as it is given.
    std::string path = wanted;
    if (char* real = ::realpath(wanted.c_str(), nullptr)) {
        path = real;
        std::free(real);
    } else if (errno != ENOENT) {
        return answerWith(conversation, -1, errno);
    }
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return answerWith(conversation, -1, EINVAL);
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return answerWith(conversation, -1, EISDIR);
    const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return answerWith(conversation, -1, errno);
    struct stat old {};
    bool exists = false;
    if (::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        // A file the user may not write is not replaced, even where the folder would allow it.
        if (S_ISDIR(old.st_mode) || ::faccessat(dir, name.c_str(), W_OK, AT_EACCESS) != 0) {
            const int error = S_ISDIR(old.st_mode) ? EISDIR : errno;
            ::close(dir);
            return answerWith(conversation, -1, error);
        }
        exists = true;
    } else if (errno != ENOENT) {
        const int error = errno;
        ::close(dir);
        return answerWith(conversation, -1, error);
    }
    std::string made;
    int fd = makeNewFile(dir, name, exists ? 0600 : 0666, &made);
    if (fd < 0) {
        const int error = errno;
        ::close(dir);
        return answerWith(conversation, -1, error);
    }
    if (exists)
        ::fchmod(fd, old.st_mode & 0777); // as far as the file system keeps permissions
    answerWith(conversation, 0, 0);

    int failure = 0;
    bool committed = false;
    std::string piece(sizeof(PieceHead) + kMaxPiece, '\0');
    for (;;) {
        int source = -1;
        const ssize_t n = receiveParts(conversation, piece.data(), sizeof(PieceHead), piece.data() + sizeof(PieceHead),
                                       kMaxPiece, &source, 1);
        if (n < ssize_t(sizeof(PieceHead))) {
            if (source >= 0)
                ::close(source);
            break; // the program gave the file up, or has ended
        }
        PieceHead head;
        std::memcpy(&head, piece.data(), sizeof head);
        if (head.kind == Piece::Bytes) {
            failure = writeAll(fd, piece.data() + sizeof head, std::size_t(n) - sizeof head, off_t(head.offset));
            if (failure)
                break;
        } else if (head.kind == Piece::Copy && source >= 0) {
            // The whole file, from its start, to where the piece says.
            const std::int64_t copied = copyAll(source, fd, off_t(head.offset), conversation, &failure);
            ::close(source);
            if (copied < 0) {
                answerWith(conversation, copied, failure);
                failure = failure ? failure : EIO;
                break;
            }
            answerWith(conversation, copied, 0);
        } else if (head.kind == Piece::Commit) {
            // On the disk before it takes the old file's place: after a crash, one of them is whole.
            if (::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS)
                failure = errno;
            if (::close(fd) != 0 && errno != EINTR && !failure)
                failure = errno;
            fd = -1;
            // A program that gave the file up while it went to the disk has been told nothing changed.
            if (!failure && hungUp(conversation))
                failure = ECANCELED;
            if (!failure && ::renameat(dir, made.c_str(), dir, name.c_str()) != 0)
                failure = errno;
            committed = !failure;
            break;
        } else {
            if (source >= 0)
                ::close(source);
            failure = EINVAL;
            break;
        }
    }
    if (fd >= 0)
        ::close(fd);
    if (!committed)
        ::unlinkat(dir, made.c_str(), 0);
    ::close(dir);
    if (failure || committed)
        answerWith(conversation, committed ? 0 : -1, failure);
}

void run(const Job& job) {
    if (job.call.op == Op::Replace) {
        replace(job.name, job.reply);
        for (const int fd : {job.reply, job.folder})
            if (fd >= 0)
                ::close(fd);
        return;
    }
    Answer answer;
    const int dir = job.folder >= 0 ? job.folder : AT_FDCWD;
    struct stat info {};
    std::string entries;
    int opened = -1;
    switch (job.call.op) {
    case Op::Open:
        opened = ::openat(dir, job.name.c_str(), job.call.flags | O_CLOEXEC);
        answer.result = opened >= 0 ? 0 : -1;
        break;
    case Op::Stat:
        answer.result = ::fstatat(dir, job.name.c_str(), &info, job.call.flags);
        if (answer.result == 0)
            answer.bytes = sizeof info;
        break;
    case Op::Unlink:
        answer.result = ::unlinkat(dir, job.name.c_str(), job.call.flags);
        break;
    case Op::Replace:
        break;
    case Op::Entries:
        entries.resize(std::min<std::size_t>(job.call.size, kMaxEntryBytes));
        answer.result = ::syscall(SYS_getdents64, dir, entries.data(), entries.size());
        if (answer.result > 0)
            answer.bytes = std::uint32_t(answer.result);
        break;
    }
    answer.error = answer.result < 0 ? errno : 0;
    const void* data = job.call.op == Op::Stat ? static_cast<const void*>(&info) : entries.data();
    sendParts(job.reply, &answer, sizeof answer, data, answer.bytes, &opened, opened >= 0 ? 1 : 0);
    for (const int fd : {opened, job.reply, job.folder})
        if (fd >= 0)
            ::close(fd);
}

[[noreturn]] void serve(int channel) {
    // Ends with the program, once the channel tells it so (see below); a call the share holds keeps
    // only this process, until it answers.
    if (::getppid() != g_viewer)
        ::_exit(0);
    ::prctl(PR_SET_NAME, "bildreigen-io");
    std::signal(SIGPIPE, SIG_IGN);
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Job> jobs;
    int idle = 0, workers = 0;
    const auto startWorker = [&] {
        std::thread([&] {
            std::unique_lock waiting(lock);
            for (;;) {
                ++idle;
                ready.wait(waiting, [&] { return !jobs.empty(); });
                --idle;
                const Job next = std::move(jobs.front());
                jobs.pop_front();
                waiting.unlock();
                run(next);
                waiting.lock();
            }
        }).detach();
    };
    for (;;) {
        Job job;
        char name[kMaxName];
        int fds[2];
        const ssize_t n = receiveParts(channel, &job.call, sizeof job.call, name, sizeof name, fds, 2);
        if (n <= 0) { // the program has ended
            // Files it was writing are removed once their workers see it gone: a moment for that,
            // never longer than a share that stopped answering would hold it.
            for (int wait = 0; wait < 200 && g_replacing.load() > 0; ++wait)
                ::usleep(10'000);
            ::_exit(0);
        }
        job.reply = fds[0];
        job.folder = job.call.hasFolder ? fds[1] : -1;
        if (!job.call.hasFolder && fds[1] >= 0)
            ::close(fds[1]);
        if (std::size_t(n) < sizeof job.call || job.call.nameBytes != std::size_t(n) - sizeof job.call ||
            job.reply < 0 || (job.call.hasFolder && job.folder < 0)) {
            for (const int fd : fds)
                if (fd >= 0)
                    ::close(fd);
            continue;
        }
        job.name.assign(name, job.call.nameBytes);
        const std::lock_guard guard(lock);
        jobs.push_back(std::move(job));
        ready.notify_one();
        // Every call waiting gets a worker of its own: one counted idle may be about to take a
        // call queued before this one, and a worker whose call hangs never comes back.
        if (jobs.size() > std::size_t(idle) && workers < kMaxWorkers) {
            ++workers;
            try {
                startWorker();
            } catch (const std::system_error&) {
                --workers; // the system is short of threads: the call waits for a worker to be free
            }
        }
    }
}

// --- The program's side ----------------------------------------------------------------------------

// Makes the call in the call process. False when there is none (or it has gone before the call
// reached it): the caller makes the call itself.
bool remote(Op op, int dir, const char* name, int flags, std::size_t size, Answer* answer, void* data,
            std::size_t dataBytes, int* opened) {
    const int channel = g_channel.load(std::memory_order_acquire);
    if (channel < 0)
        return false;
    std::string path = name ? name : "";
    // A name relative to the current folder: the program's own, wherever it is now.
    if (dir == AT_FDCWD && !path.empty() && path[0] != '/')
        path = "/proc/" + std::to_string(g_viewer) + "/cwd/" + path;
    if (path.size() >= kMaxName)
        return false;
    thread_local ReplySocket reply;
    if (reply.mine < 0)
        return false;
    Call call;
    call.op = op;
    call.flags = flags;
    call.nameBytes = std::uint32_t(path.size());
    call.size = std::uint32_t(size);
    call.hasFolder = dir >= 0;
    const int fds[2] = {reply.theirs, dir};
    if (sendParts(channel, &call, sizeof call, path.data(), path.size(), fds, dir >= 0 ? 2 : 1) < 0) {
        if (errno == EPIPE || errno == ECONNREFUSED || errno == ECONNRESET)
            return false;
        answer->result = -1;
        answer->error = errno;
        return true;
    }
    int fd = -1;
    const ssize_t n = receiveParts(reply.mine, answer, sizeof *answer, data, dataBytes, &fd, 1);
    if (n < ssize_t(sizeof *answer) || std::size_t(n) - sizeof *answer != answer->bytes) {
        if (fd >= 0)
            ::close(fd);
        answer->result = -1;
        answer->error = EIO; // the call process went away during the call
        return true;
    }
    if (opened)
        *opened = fd;
    else if (fd >= 0)
        ::close(fd);
    return true;
}

} // namespace

void startCallProcess() {
    if (g_channel.load() >= 0)
        return;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    g_viewer = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    if (child == 0) {
        ::close(ends[0]);
        serve(ends[1]);
    }
    ::close(ends[1]);
    g_channel.store(ends[0], std::memory_order_release);
}

bool callProcessRunning() {
    return g_channel.load() >= 0;
}

int openAt(int dir, const char* name, int flags) {
    Answer answer;
    int fd = -1;
    if (!remote(Op::Open, dir, name, flags, 0, &answer, nullptr, 0, &fd))
        return ::openat(dir, name, flags);
    if (answer.result != 0 || fd < 0) {
        errno = answer.result != 0 ? answer.error : EIO;
        return -1;
    }
    return fd;
}

int statAt(int dir, const char* name, struct stat* info, int flags) {
    Answer answer;
    if (!remote(Op::Stat, dir, name, flags, 0, &answer, info, sizeof *info, nullptr))
        return ::fstatat(dir, name, info, flags);
    if (answer.result != 0 || answer.bytes != sizeof *info) {
        errno = answer.result != 0 ? answer.error : EIO;
        return -1;
    }
    return 0;
}

int unlinkAt(int dir, const char* name, int flags) {
    Answer answer;
    if (!remote(Op::Unlink, dir, name, flags, 0, &answer, nullptr, 0, nullptr))
        return ::unlinkat(dir, name, flags);
    if (answer.result == 0)
        return 0;
    errno = answer.error;
    return -1;
}

Replacement::~Replacement() {
    end();
}

void Replacement::end() {
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
}

namespace {
// Waits until `socket` is ready for `events`, or `stop` turns true (false, with ECANCELED).
bool ready(int socket, short events, const std::atomic<bool>* stop) {
    for (;;) {
        if (stop && stop->load()) {
            errno = ECANCELED;
            return false;
        }
        pollfd waiting{socket, events, 0};
        const int n = ::poll(&waiting, 1, stop ? 50 : -1);
        if (n > 0)
            return true; // ready, or the other end is gone: the next call says so
        if (n < 0 && errno != EINTR)
            return false;
    }
}
} // namespace

bool Replacement::begin(const char* path) {
    end();
    if (m_stop && m_stop->load()) { // told to stop before it began: nothing is made
        errno = ECANCELED;
        return false;
    }
    const std::size_t length = path ? std::strlen(path) : 0;
    if (length == 0 || path[0] != '/' || length >= kMaxName) {
        errno = length >= kMaxName ? ENAMETOOLONG : EINVAL;
        return false;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    m_socket = ends[0];
    Call call;
    call.op = Op::Replace;
    call.nameBytes = std::uint32_t(length);
    const int channel = g_channel.load(std::memory_order_acquire);
    if (channel >= 0 && sendParts(channel, &call, sizeof call, path, length, &ends[1], 1) >= 0) {
        ::close(ends[1]);
        return answered();
    }
    // Without the call process, the same work on a thread of this process.
    try {
        std::thread([wanted = std::string(path, length), theirs = ends[1]] {
            replace(wanted, theirs);
            ::close(theirs);
        }).detach();
    } catch (const std::system_error&) {
        ::close(ends[1]);
        end();
        errno = EAGAIN;
        return false;
    }
    return answered();
}

bool Replacement::send(const void* head, std::size_t headBytes, const void* data, std::size_t size, int fd) {
    if (m_socket < 0) {
        errno = EBADF;
        return false;
    }
    if (m_stop && m_stop->load()) { // a file told to stop is never put in place
        end();
        errno = ECANCELED;
        return false;
    }
    for (;;) {
        if (sendParts(m_socket, head, headBytes, data, size, &fd, fd >= 0 ? 1 : 0, MSG_DONTWAIT) >= 0)
            return true;
        if (errno == EAGAIN) {
            if (!ready(m_socket, POLLOUT, m_stop)) {
                end();
                return false;
            }
            continue;
        }
        // The call process has given the file up: it says why, unless it is gone.
        if ((errno == EPIPE || errno == ECONNRESET) && !answered())
            return false;
        end();
        errno = EIO;
        return false;
    }
}

bool Replacement::answered(std::int64_t* result) {
    Answer answer;
    bool reset = false;
    for (;;) {
        if (m_socket < 0) {
            errno = EBADF;
            return false;
        }
        if (!ready(m_socket, POLLIN, m_stop)) {
            end();
            return false;
        }
        const ssize_t n = ::recv(m_socket, &answer, sizeof answer, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // The call process hung up with pieces still unread: said once, before its answer.
        if (n < 0 && errno == ECONNRESET && !reset) {
            reset = true;
            continue;
        }
        if (n != ssize_t(sizeof answer)) {
            end();
            errno = EIO; // the call process went away
            return false;
        }
        break;
    }
    if (result)
        *result = answer.result;
    if (answer.result == 0 || (result && answer.result > 0))
        return true;
    end();
    errno = answer.error ? answer.error : EIO;
    return false;
}

bool Replacement::write(std::uint64_t offset, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const std::size_t n = std::min(size, kMaxPiece);
        PieceHead head;
        head.offset = offset;
        if (!send(&head, sizeof head, bytes, n))
            return false;
        bytes += n;
        size -= n;
        offset += n;
    }
    return true;
}

std::int64_t Replacement::copy(std::uint64_t offset, int source, bool* unreadable) {
    *unreadable = false;
    PieceHead head;
    head.kind = Piece::Copy;
    head.offset = offset;
    std::int64_t copied = -1;
    if (send(&head, sizeof head, nullptr, 0, source) && answered(&copied))
        return copied;
    *unreadable = copied == kUnreadable;
    return -1;
}

bool Replacement::commit() {
    PieceHead head;
    head.kind = Piece::Commit;
    const bool done = send(&head, sizeof head, nullptr, 0) && answered();
    const int error = errno;
    end();
    errno = error;
    return done;
}

ssize_t readEntries(int fd, void* buffer, size_t size) {
    Answer answer;
    size = std::min(size, kMaxEntryBytes);
    if (!remote(Op::Entries, fd, "", 0, size, &answer, buffer, size, nullptr))
        return ::syscall(SYS_getdents64, fd, buffer, size);
    if (answer.result >= 0)
        return ssize_t(answer.result);
    errno = answer.error;
    return -1;
}

} // namespace bildreigen::storage
