#include "platform/filesystem.h"

#include "platform/regularfile.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bildreigen::fs {

namespace {
struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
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
    const int fd = openat(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
    if (!dir) {
        close(fd);
        return names;
    }
    while (const dirent* entry = readdir(dir.get())) {
        const std::string_view raw(entry->d_name);
        if (raw != "." && raw != "..")
            names.emplace_back(raw);
    }
    return names;
}

DeleteResult deleteFile(const files::Folder& folder, const QString& name) {
    if (unlinkat(folder.descriptor(), files::encodeName(name).constData(), 0) == 0)
        return DeleteResult::Deleted;
    return errno == ENOENT ? DeleteResult::AlreadyGone : DeleteResult::Failed;
}

QString joinPath(const QString& directory, const QString& name) {
    if (directory.endsWith(QLatin1Char('/')))
        return directory + name;
    return directory + QLatin1Char('/') + name;
}

} // namespace bildreigen::fs
