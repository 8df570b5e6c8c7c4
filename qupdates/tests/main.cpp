// Runs the engine's tests inside a sandbox: the user's configuration, data and temporary folders
// point into a fresh folder, and the utility layer is started as the program starts it.
#include "support.h"
#include "testsandbox.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace testsupport {

QString sandboxRoot()
{
    return testsandbox::root();
}

qutils::CVersion runningVersion()
{
    return testsandbox::programIdentity(QString(), QString()).version;
}

} // namespace testsupport

int main(int argc, char** argv)
{
    if (!testsandbox::enter("qupdates-tests", false))
        return 2;

    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    qutils::init(testsandbox::programIdentity(QStringLiteral("Global\\HarluneTessaloc.mtx"),
                                              QStringLiteral("https://www.harlune.example/tessaloc/whats-new")));
    const int result = RUN_ALL_TESTS();
    qutils::deinit();
    testsandbox::leave();
    return result;
}
