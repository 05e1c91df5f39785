#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>
#include <memory>

namespace bildreigen::files {

// A folder held open: the files in it are reached through it by name, wherever the folder is moved
// or renamed meanwhile, and never through another folder made under its old path. Its path is the
// text it had when it was taken, the one the program shows and names its pictures by.
class Folder {
public:
    // The process's current directory, held open, with its path as the system gives it now; nothing
    // when it cannot be opened.
    static std::shared_ptr<const Folder> current();
    // The folder `path` (absolute, of any length) names now, held open under that path; nothing
    // when it is no folder that can be opened.
    static std::shared_ptr<const Folder> open(const QString& path);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const QString& path() const { return m_path; }
    // Tells this folder from any other, also from another one later made under the same path.
    QString key() const;
    // The path of `name` in this folder, as text.
    QString pathOf(const QString& name) const;
    // The name `path` has in this folder when it is the path of a file right in it (see pathOf());
    // empty otherwise.
    QString nameIn(const QString& path) const;
    // Where the folder is now (it may have been renamed since it was taken); empty when the system
    // cannot say. Asks the file system.
    QString pathNow() const;
    // Makes it the process's current directory; false when it cannot be.
    bool makeCurrent() const;
    // The operating system's handle (opened with O_PATH: for looking up names in it only).
    int descriptor() const { return m_fd; }

private:
    Folder(int fd, QString path);

    int m_fd = -1;
    QString m_path;
    quint64 m_device = 0, m_inode = 0;
};

// Which file a name stood for, and how it was at one moment. A rewrite in place that keeps the size
// and the modification time (as copy tools that keep times do) still changes the status change
// time; another file put in its place has another inode.
struct Identity {
    qint64 size = -1;
    qint64 modified = 0; // milliseconds since the epoch
    qint64 changed = 0;  // status change, nanoseconds since the epoch
    quint64 inode = 0;
    quint64 device = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

// A regular file open for reading. Opening never waits: a named pipe, a device or a folder is
// refused at once, whatever a symbolic link under the name points to. Paths of any length work.
class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // False when `path` is not a regular file that can be read. A path of a file right in `folder`
    // is opened through it (see Folder).
    bool open(const QString& path, const Folder* folder = nullptr);
    // Takes over `fd` (closed with this object), when it is a regular file; false (and `fd`
    // closed) when it is not.
    bool adopt(int fd);
    bool isOpen() const { return m_fd >= 0; }

    // Reads up to `size` bytes; 0 at the end of the file, -1 on an error.
    qint64 read(char* data, qint64 size);
    // Moves the read position to `offset` from the start; false on failure.
    bool seek(qint64 offset);

    // Size and modification time (milliseconds since the epoch) of the file as opened.
    qint64 size() const { return m_identity.size; }
    qint64 modified() const { return m_identity.modified; }
    const Identity& identity() const { return m_identity; }

    // The operating system's handle, for code that takes one (Qt's file class, D-Bus).
    int descriptor() const { return m_fd; }

private:
    void close();

    int m_fd = -1;
    Identity m_identity;
};

// What the regular file `path` is now, without opening it; false when it is no regular file. A path
// of a file right in `folder` is looked up through it.
bool statRegular(const QString& path, Identity* identity, const Folder* folder = nullptr);
// What `path` names now, of whatever kind (`regular` tells whether it is a regular file); false
// when nothing is reachable under it.
bool lookUp(const QString& path, Identity* identity, const Folder* folder = nullptr, bool* regular = nullptr);
// Its size and modification time alone.
bool statRegular(const QString& path, qint64* size, qint64* modified);

// File names are bytes; the program holds them as text. A name in UTF-8 becomes its text; each byte
// that is no part of valid UTF-8 (a Latin-1 name, say) becomes the code point U+DC00 + byte, which
// valid UTF-8 never decodes to, and encodeName() turns it back into that byte: every name reaches
// the file system unchanged.
QString decodeName(QByteArrayView bytes);
QByteArray encodeName(const QString& name);

enum class Kind { Missing, Folder, Other };
// What `path` (of any length) names now: a folder, something else, or nothing reachable.
Kind kindOf(const QString& path);

// The process's current directory, at any length; empty only when it cannot be read at all.
QString currentDirectory();
// Makes `path` (of any length) the current directory; false when it cannot be.
bool changeDirectory(const QString& path);
// `path` made absolute against the current directory.
QString absolutePath(const QString& path);

} // namespace bildreigen::files
