// The program has one version: the one stamped into its file, which its update query sends, is
// the one it starts with (and so shows on the intro page and in the update wizard).
#include <tessaloc/startup.h>

#include <basic/file_utils.h>

#include <gtest/gtest.h>

#include <QFileInfo>

namespace {

TEST(ProgramVersion, StampOfTheProgramFileIsTheVersionItStartsWith)
{
    const QFileInfo program(QStringLiteral(TESSALOC_PROGRAM));
    ASSERT_TRUE(program.isExecutable()) << TESSALOC_PROGRAM;
    // The look-ups the update query makes inside the program.
    BasVersion stamp;
    ASSERT_EQ(basGetProductVersionFrom((program.absolutePath() + QLatin1Char('/')).toStdWString(),
                                       program.absoluteFilePath().toStdWString(), &stamp),
              0u);
    for (bool integration : {false, true}) {
        const qutils::CVersion version = startup::applicationIdentity(integration).version;
        EXPECT_EQ(qutils::CVersion(stamp.ms, stamp.ls).text(), version.text()) << "integration " << integration;
        EXPECT_EQ(version.text(), QStringLiteral("2.0.0.17042"));
    }
}

} // namespace
