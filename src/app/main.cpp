#include "core/commandline.h"
#include "core/confineddecoder.h"
#include "core/jpegdecoder.h"
#include "core/session.h"
#include "platform/allocator.h"
#include "platform/storagecalls.h"
#include "ui/accessibility.h"
#include "ui/dialogs.h"
#include "ui/errorreport.h"
#include "ui/imagebutton.h"
#include "ui/screenprofile.h"
#include "ui/unit1.h"
#include "ui/unit2.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

namespace {

void print(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

// What the window says, once, where pictures cannot be decoded confined.
QString unconfinedNotice(const QString& why) {
    return QStringLiteral("Bilder werden ohne Abschirmung im Programm selbst gelesen, weil dieses System die "
                          "Hilfsprozesse nicht abschirmen kann (%1).")
        .arg(why);
}

// The window's dialogs, once there.
bildreigen::Dialogs* g_dialogs = nullptr;

// Says in the window, once, that pictures are not decoded confined. On the UI thread.
void showUnconfinedNotice(const QString& why) {
    static bool shown = false;
    if (shown || !g_dialogs)
        return;
    shown = true;
    g_dialogs->showMessage(unconfinedNotice(why));
}

// Started before anything else, so that the helpers load and warm up while Qt builds the window.
bildreigen::ConfinedDecoder* startConfinedDecoding() {
#if defined(BILDREIGEN_INSTRUMENTED)
    print(stderr, QStringLiteral("Bildreigen: Bilder werden ohne Abschirmung im eigenen Prozess gelesen "
                                 "(Sanitizer-Build).\n"));
    return nullptr;
#elif defined(BILDREIGEN_DECODE_IN_PROCESS)
    return nullptr; // the benchmark's reference build
#else
    bildreigen::ConfinedDecoder::Options options{
        bildreigen::ConfinedDecoder::helperBeside(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath())};
    // One helper for the first picture; the second starts when two decodes run at once, after the
    // window is up, rather than competing with it for the processor.
    options.startAhead = 1;
    // Said in the window once it is there (see main()); from a decoding thread, through its loop.
    options.unconfined = [](const QString& why) {
        if (QCoreApplication::instance())
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [why] { showUnconfinedNotice(why); }, Qt::QueuedConnection);
    };
    auto* confined = new bildreigen::ConfinedDecoder(std::move(options));
    bildreigen::jpeg::installDecoder(confined);
    return confined;
#endif
}

} // namespace

int main(int argc, char* argv[]) {
    // Help and version answer at once, without a display: read before Qt starts.
    {
        const bildreigen::CommandLine early =
            bildreigen::parseCommandLine(bildreigen::withoutQtOptions(bildreigen::argumentsOf(argc, argv)));
        if (early.action == bildreigen::CommandLine::Action::Help) {
            print(stdout, bildreigen::usageText());
            return 0;
        }
        if (early.action == bildreigen::CommandLine::Action::Version) {
            print(stdout, bildreigen::versionText(QStringLiteral(BILDREIGEN_VERSION)));
            return 0;
        }
        // A wrong call is answered before Qt looks for a display (without one it would abort).
        if (early.action == bildreigen::CommandLine::Action::Error) {
            print(stderr, early.error + QLatin1Char('\n') + bildreigen::usageText());
            return 2;
        }
    }
    bildreigen::memory::tuneForPictures();
    // Descriptors up to the hard limit, as most programs take them: helpers, their sockets and
    // pictures, the display's shared memory and the dialogs all need some.
    if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // Names are looked up, files opened, folders listed and files deleted in a process of the
    // program's own, forked while this one has a single thread: a share that stops answering
    // then holds that process, never the program's end.
    bildreigen::storage::startCallProcess();
    // Pictures are decoded by confined helper processes; where this system cannot confine them,
    // here, with the decoder's own budgets only. Never deleted: decodes on background threads may
    // outlast main(); its helpers are killed on the way out.
    bildreigen::ConfinedDecoder* confined = startConfinedDecoding();
    // The application's name, not its display name: Qt would append a display name to every
    // window title, and the titles must read as they are.
    QApplication::setApplicationName(QStringLiteral("Bildreigen"));
    QApplication::setDesktopFileName(QStringLiteral("io.github.bildreigen.bildreigen"));
    QApplication app(argc, argv);
    // The one argument is a file or folder to open ("bildreigen PATH", what the desktop runs);
    // "--" lets a name that starts with a dash through. Qt has taken its own options out of argv.
    // The arguments as the bytes they are (Qt's own decoding would lose those that are not UTF-8).
    const bildreigen::CommandLine line = bildreigen::parseCommandLine(bildreigen::argumentsOf(argc, argv));
    if (line.action == bildreigen::CommandLine::Action::Error) {
        print(stderr, line.error + QLatin1Char('\n') + bildreigen::usageText());
        return 2;
    }
    QApplication::setWindowIcon(bildreigen::applicationIcon());
    bildreigen::installAccessibility();
    bildreigen::QtDialogs dialogs;
    // The screen's colour profile, known before the first picture is decoded.
    bildreigen::ScreenProfileWatch screenProfile;
    // The picture cache both windows draw from outlives them.
    bildreigen::Session session;
    // The picture named on the command line is decoded while the windows are built.
    TForm1::DecodeAhead(session, line.path);
    TForm2 form2;
    TForm1 form1(dialogs, form2, session);
    dialogs.setParentWindow(&form1);
    QObject::connect(&screenProfile, &bildreigen::ScreenProfileWatch::changed, &form1,
                     [&form1, &dialogs] { bildreigen::runGuarded(dialogs, [&] { form1.ScreenColoursChanged(); }); });
    form1.show();
    g_dialogs = &dialogs;
    if (confined && !confined->isReady()) // found out before the window was there
        QTimer::singleShot(0, &form1, [why = confined->whyNot()] { showUnconfinedNotice(why); });
    if (!line.path.isEmpty())
        QTimer::singleShot(0, &form1, [&form1, &dialogs, path = line.path] {
            bildreigen::runGuarded(dialogs, [&] { form1.OpenPath(path); });
        });
    const int status = QApplication::exec();
    if (confined)
        confined->shutDown();
    return status;
}
