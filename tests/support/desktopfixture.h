#pragma once

#include <QString>

namespace testing {

// A desktop application database of the test's own, in a temporary folder: XDG_DATA_HOME,
// XDG_CONFIG_HOME and XDG_DATA_DIRS point into it (the system's MIME database stays visible).
// Call prepare() before anything reads the database, that is before the application object.
//
// Programs it declares for image/jpeg (entry id: what it does):
//   bildreigen-test-recorder.desktop  the default; writes its argument count and arguments, one a
//                                      line, to recordOf("recorder")
//   bildreigen-test-second.desktop    the same, to recordOf("second")
//   bildreigen-test-hidden.desktop    hidden from menus (NoDisplay)
class DesktopFixture {
public:
    static void prepare(const QString& root);
    static QString root();
    // The program file behind `name`; removing it makes the program fail to start.
    static QString programOf(const QString& name);
    static QString recordOf(const QString& name);
};

} // namespace testing
