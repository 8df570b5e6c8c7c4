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
    return qutils::CVersion(2, 0, 0, 17042);
}

} // namespace testsupport

int main(int argc, char** argv)
{
    if (!testsandbox::enter("qupdates-tests", false))
        return 2;

    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    qutils::SInitParams params;
    params.name = QStringLiteral("Tessaloc");
    params.displayName = QStringLiteral("Tessaloc");
    params.mutexName = QStringLiteral("Global\\HarluneTessaloc.mtx");
    params.version = testsupport::runningVersion();
    params.productCode = 'I';
    params.url = QStringLiteral("https://www.harlune.example/tessaloc/whats-new");
    qutils::init(params);
    const int result = RUN_ALL_TESTS();
    qutils::deinit();
    testsandbox::leave();
    return result;
}
