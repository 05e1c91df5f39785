#include "filesystem.h"

#include "filemask.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bildreigen::fs {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

struct Listed {
    QString name;
    std::vector<char32_t> key;
};

} // namespace

QString currentDirectory() {
    return QDir::currentPath();
}

bool setCurrentDirectory(const QString& path) {
    return !path.isEmpty() && QDir::setCurrent(path);
}

QStringList listCurrentDirectory(const FileMask& mask) {
    std::unique_ptr<DIR, DirCloser> dir(opendir("."));
    if (!dir)
        return {};

    std::vector<Listed> found;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    while (const dirent* entry = readdir(dir.get())) {
        const QByteArrayView raw(entry->d_name);
        if (raw == "." || raw == "..")
            continue;
        QString name = decoder.decode(raw);
        if (decoder.hasError()) {
            decoder.resetState();
            continue;
        }
        if (mask.matches(name))
            found.push_back({std::move(name), {}});
    }

    for (auto& item : found)
        item.key = codePoints(item.name.toUpper());
    std::sort(found.begin(), found.end(), [](const Listed& a, const Listed& b) {
        if (a.key != b.key)
            return a.key < b.key;
        return codePoints(a.name) < codePoints(b.name);
    });

    QStringList names;
    names.reserve(static_cast<qsizetype>(found.size()));
    for (auto& item : found)
        names.append(std::move(item.name));
    return names;
}

qint64 fileSize(const QString& name) {
    struct stat info {};
    if (stat(QFile::encodeName(name).constData(), &info) != 0)
        return -1;
    return static_cast<qint64>(info.st_size);
}

DeleteResult deleteFile(const QString& name) {
    if (unlink(QFile::encodeName(name).constData()) == 0)
        return DeleteResult::Deleted;
    return errno == ENOENT ? DeleteResult::AlreadyGone : DeleteResult::Failed;
}

QString joinPath(const QString& directory, const QString& name) {
    if (directory.endsWith(QLatin1Char('/')))
        return directory + name;
    return directory + QLatin1Char('/') + name;
}

} // namespace bildreigen::fs
