#pragma once

#include <QString>
#include <QStringList>

namespace bildreigen {

// What the program was asked to do on its command line: `bildreigen [-h|--help] [-v|--version]
// [--] [PATH]`. Options end at "--", so a name that starts with a dash can follow it.
struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    QString path;  // the file or folder to open; empty when none was given
    QString error; // what was wrong, for Action::Error
};

// The arguments after the program's name as file names: their bytes kept as they are, also those
// that are not UTF-8 (see files::decodeName).
QStringList argumentsOf(int argc, const char* const* argv);

// `arguments` without the options Qt takes for itself (-platform NAME, -style NAME, -reverse, ...,
// with one dash or two), as QApplication leaves them: the program's own command line can then be
// judged before Qt starts, without a display.
QStringList withoutQtOptions(const QStringList& arguments);

// Reads `arguments` (without the program's name). Help wins over everything else, the version
// over an error.
CommandLine parseCommandLine(const QStringList& arguments);

// The German usage text, for --help (standard output) and for a wrong call (standard error).
QString usageText();
// "Bildreigen VERSION", for --version.
QString versionText(const QString& version);

} // namespace bildreigen
