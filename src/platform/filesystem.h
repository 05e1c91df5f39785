#pragma once

#include <QString>
#include <string>
#include <vector>

// The process's view of the file system: the current directory and the files in it. Bare names
// are resolved against the current directory.
namespace bildreigen::files {
class Folder;
}

namespace bildreigen::fs {

QString currentDirectory();
// False when the folder cannot be made current; the current directory is then unchanged.
bool setCurrentDirectory(const QString& path);

// Names of the entries of a folder held open, wherever it is now, as the file system gives them
// (bytes, in its order): entries of every kind (folders and dot-files too), never "." or "..". An
// unreadable folder yields nothing. Which of them are pictures is the caller's matter.
std::vector<std::string> listFolder(const files::Folder& folder);

enum class DeleteResult { Deleted, AlreadyGone, Failed };
// Removes the file `name` in `folder`, wherever the folder is now (a folder is never removed).
DeleteResult deleteFile(const files::Folder& folder, const QString& name);

// `directory` and `name` joined with the platform's separator.
QString joinPath(const QString& directory, const QString& name);

} // namespace bildreigen::fs
