/*
 * Turns the raw argument vector into a decision on what the program does: run, print help or
 * version, or report a wrong call. The arguments pass through as string lists, and the functions
 * share no state. main() takes this road twice: before QApplication exists, where Qt's own options
 * must be filtered out first or they would count as unknown, and again afterwards, when Qt has
 * already removed them from argv. The texts printed for the outcomes are built here too.
 */
#include "core/commandline.h"

#include "platform/regularfile.h"

#include <QCommandLineParser>

namespace bildreigen {

QStringList argumentsOf(int argc, const char* const* argv) {
    // Counting from 1 passes over the program's name, so an argc of 0 or 1 gives an empty list.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(files::decodeName(argv[i]));
    return arguments;
}

QStringList withoutQtOptions(const QStringList& arguments) {
    static const QStringList withValue{QStringLiteral("platform"),
                                       QStringLiteral("platformpluginpath"),
                                       QStringLiteral("platformtheme"),
                                       QStringLiteral("plugin"),
                                       QStringLiteral("qwindowgeometry"),
                                       QStringLiteral("geometry"),
                                       QStringLiteral("qwindowicon"),
                                       QStringLiteral("icon"),
                                       QStringLiteral("qwindowtitle"),
                                       QStringLiteral("title"),
                                       QStringLiteral("display"),
                                       QStringLiteral("style"),
                                       QStringLiteral("stylesheet"),
                                       QStringLiteral("session"),
                                       QStringLiteral("name"),
                                       QStringLiteral("visual"),
                                       QStringLiteral("qmljsdebugger")};
    static const QStringList plain{QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                                   QStringLiteral("nograb"),  QStringLiteral("dograb"),
                                   QStringLiteral("sync"),    QStringLiteral("testability")};
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--")) {
            // The "--" itself is kept, since the parser still needs it to read what follows as
            // names.
            kept += arguments.mid(i);
            break;
        }
        // A plain argument leaves the name empty; neither list holds an empty name, so it is kept.
        QString name = argument.startsWith(QLatin1String("--")) ? argument.mid(2)
                       : argument.startsWith(QLatin1Char('-'))  ? argument.mid(1)
                                                                : QString();
        // "-style=fusion" is cut to "style" and dropped alone, while "-style fusion" drops two
        // arguments. If the value is missing at the end, the extra step merely ends the loop.
        const qsizetype equals = name.indexOf(QLatin1Char('='));
        const bool valueAttached = equals > 0;
        if (valueAttached)
            name.truncate(equals);
        if (withValue.contains(name)) {
            if (!valueAttached)
                ++i; // its value
            continue;
        }
        if (plain.contains(name))
            continue;
        kept += argument;
    }
    return kept;
}

CommandLine parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    // Makes "-help" one option rather than the letters h, e, l and p.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    parser.addOption(help);
    parser.addOption(version);
    // parse() reports failure instead of exiting, and options it recognised stay set even then,
    // which lets help and version be tested first. It skips the first entry as the program's name,
    // hence the one put in front.
    const bool understood = parser.parse(QStringList{QStringLiteral("bildreigen")} + arguments);

    CommandLine line;
    if (parser.isSet(help)) {
        line.action = CommandLine::Action::Help;
    } else if (parser.isSet(version)) {
        line.action = CommandLine::Action::Version;
    } else if (!understood) {
        line.action = CommandLine::Action::Error;
        // Only the first unknown option is named; for another kind of failure the list is empty
        // and the parser's own text is used.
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
    // Written by hand, not generated from the parser, so a change to the options there needs one
    // here.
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
    // Ends its own line, because main()'s print() adds no line break.
    return QStringLiteral("Bildreigen %1\n").arg(version);
}

} // namespace bildreigen
