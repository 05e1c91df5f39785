/*
 * Builds a small tree of desktop entries, shell programs and MIME associations under one root,
 * then points the XDG variables of this process at it. prepare() stores the root in g_root, which
 * all the path functions read, so it has to run before them. A started program leaves its record
 * beside itself, where recordOf() finds it.
 */
#include "support/desktopfixture.h"

#include <QDir>
#include <QFile>

namespace testing {

namespace {

QString g_root;

// Creates missing parent folders and replaces an existing file; one that cannot be opened ends the
// test program.
void write(const QString& path, const QByteArray& text, bool executable = false) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(text);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeUser);
}

// The script overwrites "$0.out" at each start: first the argument count, then one argument a
// line. Started with one picture, it writes 1 and then the picture's path. recordOf() must keep
// the same suffix.
void program(const QString& name) {
    write(DesktopFixture::programOf(name),
          "#!/bin/sh\n{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$0.out\"\n",
          true);
}

// %f asks the launcher for a single file path. `extra` is appended as further lines of the same
// group, so each needs its own line end.
void entry(const QString& id, const QByteArray& name, const QString& programName, const QByteArray& extra = {}) {
    write(g_root + QStringLiteral("/data/applications/") + id,
          "[Desktop Entry]\nType=Application\nName=" + name +
              "\nExec=" + DesktopFixture::programOf(programName).toUtf8() +
              " %f\nIcon=image-x-generic\nMimeType=image/jpeg;\n" + extra);
}

} // namespace

void DesktopFixture::prepare(const QString& root) {
    // Comes first because program() and entry() build their paths from it.
    g_root = root;
    program(QStringLiteral("recorder"));
    program(QStringLiteral("second"));
    entry(QStringLiteral("bildreigen-test-recorder.desktop"), "Aufzeichner", QStringLiteral("recorder"));
    entry(QStringLiteral("bildreigen-test-second.desktop"), "Zweites Programm", QStringLiteral("second"));
    entry(QStringLiteral("bildreigen-test-hidden.desktop"), "Versteckt", QStringLiteral("second"), "NoDisplay=true\n");
    // The type index that update-desktop-database keeps beside the entries.
    write(root + QStringLiteral("/data/applications/mimeinfo.cache"),
          "[MIME Cache]\nimage/jpeg=bildreigen-test-recorder.desktop;bildreigen-test-second.desktop;"
          "bildreigen-test-hidden.desktop;\n");
    write(root + QStringLiteral("/config/mimeapps.list"),
          "[Default Applications]\nimage/jpeg=bildreigen-test-recorder.desktop\n");
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(root + QStringLiteral("/data")) + ":/usr/local/share:/usr/share");
    // Keeps GIO to its built-in local file access instead of a separate VFS service.
    qputenv("GIO_USE_VFS", "local");
}

QString DesktopFixture::root() {
    return g_root;
}
QString DesktopFixture::programOf(const QString& name) {
    return g_root + QStringLiteral("/bin/") + name;
}
QString DesktopFixture::recordOf(const QString& name) {
    return programOf(name) + QStringLiteral(".out");
}

} // namespace testing
