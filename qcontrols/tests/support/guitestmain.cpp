// The main of the widget test programs (see guitest.h).
#include "guitest.h"
#include "testsandbox.h"

#include <qcontrols/qcontrols.h>
#include <qutils/appinfo.h>

#include <gtest/gtest.h>

#include <QApplication>

// Qt's offscreen platform and its font caches keep objects until the process ends. Under the
// leak checker that would fail even the listing of the tests at build time, where the project's
// suppressions file is not in effect.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen\nleak:libQt5Core\nleak:libQt5Gui\nleak:libQt5Widgets\n"
           "leak:libfontconfig\nleak:libfreetype\n";
}

namespace guitest {

QString sandboxRoot()
{
    return testsandbox::root();
}

qutils::SInitParams initParams()
{
    return testsandbox::programIdentity(QStringLiteral("Global\\TessalocWidgetTests.mtx"),
                                        QStringLiteral("https://tessaloc.example/whats-new"));
}

} // namespace guitest

int main(int argc, char** argv)
{
    if (!testsandbox::enter("guitests", true))
        return 2;
    // Listing the tests at build time runs this program too, with no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        QApplication app(argc, argv);
        qutils::init(guitest::initParams());
        qcontrols::init();
        result = RUN_ALL_TESTS();
        qcontrols::deinit();
        qutils::deinit();
    }
    testsandbox::leave("GUITEST_KEEP_SANDBOX");
    return result;
}
