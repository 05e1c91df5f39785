#include "platform/regularfile.h"

#include <QFile>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace bildreigen::files {

namespace {

qint64 milliseconds(const struct stat& info) {
    return qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// Runs `call(dirfd, name)` on the last component of `path`. A path longer than the system takes in
// one piece is walked folder by folder, each opened relative to the one before.
template <typename Call> int atPath(const QByteArray& path, Call call) {
    if (path.size() < PATH_MAX)
        return call(AT_FDCWD, path.constData());
    int dir = path.startsWith('/') ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : AT_FDCWD;
    const QList<QByteArray> parts = path.split('/');
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i].isEmpty())
            continue;
        const int next = ::openat(dir, parts[i].constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir != AT_FDCWD)
            ::close(dir);
        if (next < 0)
            return -1;
        dir = next;
    }
    const int result = call(dir, parts.constLast().constData());
    const int saved = errno;
    if (dir != AT_FDCWD)
        ::close(dir);
    errno = saved;
    return result;
}

Identity identityOf(const struct stat& info) {
    Identity identity;
    identity.size = qint64(info.st_size);
    identity.modified = milliseconds(info);
    identity.changed = qint64(info.st_ctim.tv_sec) * 1000000000 + qint64(info.st_ctim.tv_nsec);
    identity.inode = quint64(info.st_ino);
    identity.device = quint64(info.st_dev);
    return identity;
}

} // namespace

ReadOnlyFile::~ReadOnlyFile() {
    close();
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_identity(other.m_identity) {
}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_identity = other.m_identity;
    }
    return *this;
}

void ReadOnlyFile::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool ReadOnlyFile::open(const QString& path) {
    close();
    // O_NONBLOCK: opening a named pipe must not wait for a writer. The type is checked on what was
    // opened, so nothing can be swapped in between.
    const int fd = atPath(QFile::encodeName(path), [](int dir, const char* name) {
        return ::openat(dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    });
    if (fd < 0)
        return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_fd = fd;
    m_identity = identityOf(info);
    return true;
}

qint64 ReadOnlyFile::read(char* data, qint64 size) {
    if (m_fd < 0)
        return -1;
    for (;;) {
        const ssize_t n = ::read(m_fd, data, size_t(size));
        if (n >= 0 || errno != EINTR)
            return qint64(n);
    }
}

bool ReadOnlyFile::seek(qint64 offset) {
    return m_fd >= 0 && ::lseek(m_fd, off_t(offset), SEEK_SET) == off_t(offset);
}

bool statRegular(const QString& path, Identity* identity) {
    struct stat info {};
    if (atPath(QFile::encodeName(path),
               [&info](int dir, const char* name) { return ::fstatat(dir, name, &info, 0); }) != 0 ||
        !S_ISREG(info.st_mode))
        return false;
    *identity = identityOf(info);
    return true;
}

bool statRegular(const QString& path, qint64* size, qint64* modified) {
    Identity identity;
    if (!statRegular(path, &identity))
        return false;
    *size = identity.size;
    *modified = identity.modified;
    return true;
}

QString currentDirectory() {
    // glibc measures the path itself and walks up the folders where it is longer than PATH_MAX.
    char* path = ::getcwd(nullptr, 0);
    if (!path)
        return {};
    const QString result = QFile::decodeName(path);
    std::free(path);
    return result;
}

bool changeDirectory(const QString& path) {
    if (path.isEmpty())
        return false;
    const int dir = atPath(QFile::encodeName(path), [](int at, const char* name) {
        return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    });
    if (dir < 0)
        return false;
    const bool changed = ::fchdir(dir) == 0;
    ::close(dir);
    return changed;
}

QString absolutePath(const QString& path) {
    if (path.startsWith(QLatin1Char('/')))
        return path;
    const QString directory = currentDirectory();
    if (directory.isEmpty())
        return path;
    return directory.endsWith(QLatin1Char('/')) ? directory + path : directory + QLatin1Char('/') + path;
}

} // namespace bildreigen::files
