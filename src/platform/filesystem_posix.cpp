#include "platform/filesystem.h"

#include "platform/regularfile.h"
#include "platform/storagecalls.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bildreigen::fs {

namespace {
// Where a directory entry keeps its length and its name (after inode, offset, length and type).
constexpr ssize_t kLengthOffset = 16;
constexpr ssize_t kNameOffset = 19;
} // namespace

QString currentDirectory() {
    return files::currentDirectory();
}

bool setCurrentDirectory(const QString& path) {
    return files::changeDirectory(path);
}

std::vector<std::string> listFolder(const files::Folder& folder) {
    std::vector<std::string> names;
    // The descriptor held is for looking names up only: the listing reads one of its own.
    const int fd = storage::openAt(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    // The kernel's entries (struct linux_dirent64), a buffer at a time.
    std::vector<char> buffer(32 * 1024);
    for (;;) {
        const ssize_t n = storage::readEntries(fd, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        for (ssize_t at = 0; at + kNameOffset < n;) {
            std::uint16_t length = 0;
            std::memcpy(&length, buffer.data() + at + kLengthOffset, sizeof length);
            if (length <= kNameOffset || at + length > n)
                break;
            const std::string_view raw(buffer.data() + at + kNameOffset);
            if (raw != "." && raw != "..")
                names.emplace_back(raw);
            at += length;
        }
    }
    close(fd);
    return names;
}

DeleteResult deleteFile(const files::Folder& folder, const QString& name) {
    if (storage::unlinkAt(folder.descriptor(), files::encodeName(name).constData(), 0) == 0)
        return DeleteResult::Deleted;
    return errno == ENOENT ? DeleteResult::AlreadyGone : DeleteResult::Failed;
}

QString joinPath(const QString& directory, const QString& name) {
    if (directory.endsWith(QLatin1Char('/')))
        return directory + name;
    return directory + QLatin1Char('/') + name;
}

} // namespace bildreigen::fs
