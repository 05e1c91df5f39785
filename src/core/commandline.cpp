#include "core/commandline.h"

#include "platform/regularfile.h"

#include <QCommandLineParser>

namespace bildreigen {

QStringList argumentsOf(int argc, const char* const* argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(files::decodeName(argv[i]));
    return arguments;
}

CommandLine parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    parser.addOption(help);
    parser.addOption(version);
    const bool understood = parser.parse(QStringList{QStringLiteral("bildreigen")} + arguments);

    CommandLine line;
    if (parser.isSet(help)) {
        line.action = CommandLine::Action::Help;
    } else if (parser.isSet(version)) {
        line.action = CommandLine::Action::Version;
    } else if (!understood) {
        line.action = CommandLine::Action::Error;
        const QStringList unknown = parser.unknownOptionNames();
        line.error = unknown.isEmpty() ? parser.errorText()
                                       : QStringLiteral("Unbekannte Option: „%1“").arg(unknown.constFirst());
    }
    // The first name is opened, as the desktop gives it ("bildreigen %f").
    if (!parser.positionalArguments().isEmpty())
        line.path = parser.positionalArguments().constFirst();
    return line;
}

QString usageText() {
    return QStringLiteral("Aufruf: bildreigen [OPTION] [--] [PFAD]\n"
                          "Bildbetrachter mit Bildreigen: zeigt die JPEG-Bilder eines Ordners.\n"
                          "\n"
                          "  PFAD           ein Ordner: seine Bilder werden aufgelistet, das erste gezeigt;\n"
                          "                 ein Bild: sein Ordner wird aufgelistet und dieses Bild gezeigt\n"
                          "  -h, --help     zeigt diese Hilfe\n"
                          "  -v, --version  zeigt die Version\n"
                          "  --             was folgt, ist ein Pfad, auch wenn er mit „-“ beginnt\n");
}

QString versionText(const QString& version) {
    return QStringLiteral("Bildreigen %1\n").arg(version);
}

} // namespace bildreigen
