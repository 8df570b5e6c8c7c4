// Runs the library's tests inside a sandbox: the user's configuration, data, documents and
// temporary folders point into a fresh folder, so no test touches the real ones. The library is
// started as the program starts it.
#include "sandbox.h"
#include "testsandbox.h"

#include <qutils/appinfo.h>

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace testsupport {

QString sandboxRoot()
{
    return testsandbox::root();
}

QString configHome()
{
    return sandboxRoot() + QStringLiteral("/config");
}

QString dataHome()
{
    return sandboxRoot() + QStringLiteral("/data");
}

QString tempHome()
{
    return sandboxRoot() + QStringLiteral("/tmp");
}

qutils::SInitParams testParams()
{
    return testsandbox::programIdentity(QStringLiteral("Global\\HarluneTessaloc.mtx"),
                                        QStringLiteral("https://tessaloc.example/tessaloc/whats-new"));
}

} // namespace testsupport

int main(int argc, char** argv)
{
    if (!testsandbox::enter("qutils-tests", false))
        return 2;

    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    qutils::init(testsupport::testParams());
    const int result = RUN_ALL_TESTS();
    qutils::deinit();
    testsandbox::leave("QUTILS_KEEP_SANDBOX");
    return result;
}
