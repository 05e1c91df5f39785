#include "platform/regularfile.h"

#include "platform/storagecalls.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
    int dir = path.startsWith('/') ? storage::openAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC) : AT_FDCWD;
    const QList<QByteArray> parts = path.split('/');
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i].isEmpty())
            continue;
        const int next = storage::openAt(dir, parts[i].constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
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

// Runs `call(dirfd, name)` for `path`: through `folder` when `path` names a file right in it, else
// as atPath() does.
template <typename Call> int inFolder(const QString& path, const Folder* folder, Call call) {
    const QString name = folder ? folder->nameIn(path) : QString();
    if (!name.isEmpty())
        return call(folder->descriptor(), encodeName(name).constData());
    return atPath(encodeName(path), call);
}

} // namespace

Folder::Folder(int fd, QString path) : m_fd(fd), m_path(std::move(path)) {
    struct stat info {};
    if (storage::statAt(fd, "", &info, AT_EMPTY_PATH) == 0) {
        m_device = quint64(info.st_dev);
        m_inode = quint64(info.st_ino);
    }
}

std::shared_ptr<const Folder> Folder::open(const QString& path) {
    if (!path.startsWith(QLatin1Char('/')))
        return nullptr;
    const int fd = atPath(encodeName(path), [](int dir, const char* name) {
        return storage::openAt(dir, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    });
    if (fd < 0)
        return nullptr;
    return std::shared_ptr<const Folder>(new Folder(fd, path));
}

QString Folder::key() const {
    return QStringLiteral("%1:%2:").arg(m_device).arg(m_inode) + m_path;
}

std::shared_ptr<const Folder> Folder::current() {
    const int fd = storage::openAt(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // Taken after the folder is held: should it be renamed in between, the path is its new one.
    QString path = currentDirectory();
    if (path.isEmpty()) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<const Folder>(new Folder(fd, std::move(path)));
}

Folder::~Folder() {
    if (m_fd >= 0)
        ::close(m_fd);
}

QString Folder::pathOf(const QString& name) const {
    return m_path.endsWith(QLatin1Char('/')) ? m_path + name : m_path + QLatin1Char('/') + name;
}

QString Folder::nameIn(const QString& path) const {
    const qsizetype prefix = m_path.endsWith(QLatin1Char('/')) ? m_path.size() : m_path.size() + 1;
    if (path.size() <= prefix || !path.startsWith(m_path) ||
        (prefix > m_path.size() && path[m_path.size()] != QLatin1Char('/')))
        return {};
    const QString name = path.mid(prefix);
    if (name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    return name;
}

QString Folder::pathNow() const {
    // The kernel's name for the open folder: where it is now, whatever it was called when taken.
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(m_fd);
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlink(link.constData(), target.data(), size_t(target.size()));
        if (n < 0)
            return {};
        if (n < target.size()) {
            target.truncate(n);
            break;
        }
        target.resize(target.size() * 2);
    }
    // A folder that was deleted is reported with " (deleted)" after its old path.
    struct stat info {};
    if (!target.startsWith('/') || storage::statAt(m_fd, "", &info, AT_EMPTY_PATH) != 0 || info.st_nlink == 0)
        return {};
    return decodeName(target);
}

bool Folder::makeCurrent() const {
    return ::fchdir(m_fd) == 0;
}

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

bool ReadOnlyFile::open(const QString& path, const Folder* folder) {
    close();
    // O_NONBLOCK: opening a named pipe must not wait for a writer. The type is checked on what was
    // opened, so nothing can be swapped in between.
    const int fd = inFolder(path, folder, [](int dir, const char* name) {
        return storage::openAt(dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    });
    if (fd < 0)
        return false;
    struct stat info {};
    if (storage::statAt(fd, "", &info, AT_EMPTY_PATH) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_fd = fd;
    m_identity = identityOf(info);
    return true;
}

bool ReadOnlyFile::adopt(int fd) {
    close();
    // The fstat system call itself: the C library's fstat() is fstatat() with an empty path, a
    // call that resolves paths and that a confined decoder may not make.
    struct stat info {};
    if (fd < 0 || ::syscall(SYS_fstat, fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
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

bool statRegular(const QString& path, Identity* identity, const Folder* folder) {
    bool regular = false;
    return lookUp(path, identity, folder, &regular) && regular;
}

bool lookUp(const QString& path, Identity* identity, const Folder* folder, bool* regular) {
    struct stat info {};
    if (inFolder(path, folder, [&info](int dir, const char* name) { return storage::statAt(dir, name, &info, 0); }) !=
        0)
        return false;
    *identity = identityOf(info);
    if (regular)
        *regular = S_ISREG(info.st_mode);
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

namespace {

// The length of the valid UTF-8 sequence at `at`, or 0 when the byte there starts none.
qsizetype utf8Sequence(const unsigned char* at, qsizetype left) {
    const unsigned c = at[0];
    qsizetype length = 0;
    unsigned low = 0x80, high = 0xBF; // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        low = c == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = c == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (left < length || at[1] < low || at[1] > high)
        return 0;
    for (qsizetype i = 2; i < length; ++i)
        if (at[i] < 0x80 || at[i] > 0xBF)
            return 0;
    return length;
}

constexpr char16_t kEscapedByte = 0xDC00;

bool isEscapedByte(QChar c) {
    return c.unicode() >= kEscapedByte + 0x80 && c.unicode() <= kEscapedByte + 0xFF;
}

} // namespace

QString decodeName(QByteArrayView bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    QString name;
    name.reserve(n);
    qsizetype run = 0; // start of the valid bytes not yet decoded
    for (qsizetype i = 0; i < n;) {
        if (data[i] < 0x80) {
            ++i;
            continue;
        }
        if (const qsizetype length = utf8Sequence(data + i, n - i)) {
            i += length;
            continue;
        }
        name += QString::fromUtf8(bytes.sliced(run, i - run));
        name += QChar(char16_t(kEscapedByte + data[i]));
        run = ++i;
    }
    name += QString::fromUtf8(bytes.sliced(run));
    return name;
}

QByteArray encodeName(const QString& name) {
    if (std::none_of(name.cbegin(), name.cend(), isEscapedByte))
        return name.toUtf8();
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype run = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        // An escaped byte is a lone low surrogate: after a high one it would be half a character.
        if (!isEscapedByte(name[i]) || (i > 0 && name[i - 1].isHighSurrogate()))
            continue;
        bytes += QStringView(name).mid(run, i - run).toUtf8();
        bytes += char(name[i].unicode() - kEscapedByte);
        run = i + 1;
    }
    bytes += QStringView(name).mid(run).toUtf8();
    return bytes;
}

Kind kindOf(const QString& path) {
    struct stat info {};
    if (path.isEmpty() || atPath(encodeName(path), [&info](int dir, const char* name) {
                              return storage::statAt(dir, name, &info, 0);
                          }) != 0)
        return Kind::Missing;
    return S_ISDIR(info.st_mode) ? Kind::Folder : Kind::Other;
}

QString currentDirectory() {
    // glibc measures the path itself and walks up the folders where it is longer than PATH_MAX.
    char* path = ::getcwd(nullptr, 0);
    if (!path)
        return {};
    const QString result = decodeName(path);
    std::free(path);
    return result;
}

bool changeDirectory(const QString& path) {
    if (path.isEmpty())
        return false;
    const int dir = atPath(encodeName(path), [](int at, const char* name) {
        return storage::openAt(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
