// Runs the tests inside a sandbox: the user's configuration, data, documents and temporary
// folders point into a fresh folder, so no test touches the real ones.
#include "testsandbox.h"
#include "testsupport.h"

#include <tessaloc/startup.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#ifdef TESSALOC_TESTS_GUI_APPLICATION
#include <QGuiApplication>
#endif

#include <cstdlib>

#ifdef TESSALOC_TESTS_GUI_APPLICATION
// Qt's offscreen platform keeps its screen until the process ends. Under the leak checker that
// would fail even the listing of the tests at build time, where the project's suppressions file
// is not in effect.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen\nleak:libQt5Core\nleak:libQt5Gui\nleak:libfontconfig\nleak:libfreetype\n";
}
#endif

namespace testsupport {

QString sandboxRoot()
{
    return testsandbox::root();
}

} // namespace testsupport

int main(int argc, char** argv)
{
    if (!testsandbox::enter("tessaloc-tests", true))
        return 2;

    ::testing::InitGoogleTest(&argc, argv);
#ifdef TESSALOC_TESTS_GUI_APPLICATION
    // Listing the tests at build time happens without the environment ctest sets.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    qutils::init(startup::applicationIdentity(false));
    const int result = RUN_ALL_TESTS();
    qutils::deinit();
    testsandbox::leave("TESSALOC_KEEP_SANDBOX");
    return result;
}
