// The integration client against a fake server program found through the registry stand-in.
#include "sandbox.h"

#include <qutils/filenames.h>
#include <qutils/tessalocapi.h>

#include <platform/registry.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>
#include <string>

using namespace qutils;

namespace {

// The server's behaviour: it logs every request, greets after a noise line and answers from a
// small table; a fingerprint path holding "slow" is answered after 1.5 s, one holding "held"
// together with the next request's answer, in one write.
const char kServer[] = R"SH(#!/bin/sh
dir=$(dirname "$0")
echo "$@" > "$dir/started"
printf 'Loading engine\nthisIsNotLibraryAnswer;success'
while IFS= read -r line; do
  echo "$line" >> "$dir/requests"
  case "$line" in
    quitTessaloc) exit 0 ;;
    match\;*) printf 'working\nthisIsNotLibraryAnswer;1;0.99731;0.0412;success' ;;
    fingerprintStatus\;*slow*) sleep 1.5; printf 'thisIsNotLibraryAnswer;cannotopenfingerprint' ;;
    fingerprintStatus\;*held*)
      IFS= read -r next; echo "$next" >> "$dir/requests"
      printf 'thisIsNotLibraryAnswer;cannotopenfingerprintthisIsNotLibraryAnswer;fingerprintfilebroken' ;;
    fingerprintStatus\;*) printf 'thisIsNotLibraryAnswer;fingerprintfilebroken' ;;
  esac
done
)SH";

std::vector<uint8_t> utf16(const QString& text)
{
    std::vector<uint8_t> bytes;
    for (QChar c : text + QChar(0)) {
        bytes.push_back(static_cast<uint8_t>(c.unicode() & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c.unicode() >> 8));
    }
    return bytes;
}

class TessalocApiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const char* old = std::getenv("TESSALOC_REGISTRY_DIR");
        m_oldRegistry = old ? old : "";
        m_hadRegistry = old != nullptr;
        setenv("TESSALOC_REGISTRY_DIR", m_dir.filePath(QStringLiteral("registry")).toUtf8().constData(), 1);
        m_install = m_dir.filePath(QStringLiteral("install folder"));
        ASSERT_TRUE(QDir().mkpath(m_install));
        QFile f(m_install + QStringLiteral("/Tessaloc"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kServer);
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void TearDown() override
    {
        if (m_hadRegistry)
            setenv("TESSALOC_REGISTRY_DIR", m_oldRegistry.c_str(), 1);
        else
            unsetenv("TESSALOC_REGISTRY_DIR");
    }

    void registerAt(const std::wstring& key, const QString& version, const QString& location)
    {
        const auto v = utf16(version);
        const auto l = utf16(location);
        ASSERT_EQ(platform::regSetValue(platform::RegRoot::LocalMachine, key, L"DisplayVersion", platform::RegString, v.data(), v.size()), 0);
        ASSERT_EQ(platform::regSetValue(platform::RegRoot::LocalMachine, key, L"InstallLocation", platform::RegString, l.data(), l.size()), 0);
    }

    bool started() const { return QFile::exists(m_install + QStringLiteral("/started")); }
    QStringList requests() const { return testsupport::readLines(m_install + QStringLiteral("/requests")); }

    QTemporaryDir m_dir;
    QString m_install;
    std::string m_oldRegistry;
    bool m_hadRegistry = false;
};

TEST_F(TessalocApiTest, AnswersAfterOtherOutputAreReadAtOnce)
{
    registerAt(CTessalocAPI::uninstallKey64(), QStringLiteral("2.0.0.17042"), m_install);
    {
        QElapsedTimer clock;
        clock.start();
        CTessalocAPI api;
        EXPECT_EQ(api.startStatus(), Error::Success);
        const CTessalocAPI::SAnalysisResult r = api.match(QStringLiteral("/cases/cam é.fnp"), QStringLiteral("/cases/photo 1.jpg"));
        EXPECT_TRUE(r.matched);
        EXPECT_DOUBLE_EQ(r.probability, 0.99731);
        EXPECT_DOUBLE_EQ(r.correlation, 0.0412);
        EXPECT_EQ(r.code, Error::Success);
        EXPECT_EQ(api.fingerprintStatus(QStringLiteral("/cases/cam.fnp")), Error::FingerprintFileBroken);
        // The noise lines arrive in the same chunk as the answers: no wait for more output.
        EXPECT_LT(clock.elapsed(), 1000);
    }
    EXPECT_EQ(testsupport::readAll(m_install + QStringLiteral("/started")).trimmed(), QByteArray("/integration"));
    EXPECT_EQ(requests(), (QStringList{QStringLiteral("match;/cases/cam é.fnp;/cases/photo 1.jpg"),
                                       QStringLiteral("fingerprintStatus;/cases/cam.fnp"), QStringLiteral("quitTessaloc")}));
}

struct InstallCase
{
    const char* name;
    int key;            // 0: 64-bit entry, 1: 32-bit entry under Wow6432Node, 2: 32-bit entry, -1 none
    const char* version;
    bool trailingSlash;
    bool starts;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const InstallCase& c, std::ostream* out)
{
    *out << c.name;
}

class TessalocApiInstall : public TessalocApiTest, public ::testing::WithParamInterface<InstallCase>
{
};

TEST_P(TessalocApiInstall, EntryDecidesWhetherTheProgramStarts)
{
    const InstallCase& c = GetParam();
    const std::wstring keys[] = {CTessalocAPI::uninstallKey64(), CTessalocAPI::uninstallKey32Wow(), CTessalocAPI::uninstallKey32()};
    if (c.key >= 0)
        registerAt(keys[c.key], QString::fromLatin1(c.version), m_install + (c.trailingSlash ? QStringLiteral("/") : QString()));
    {
        CTessalocAPI api;
        EXPECT_EQ(api.startStatus(), c.starts ? Error::Success : Error::NotInstalled);
        if (!c.starts) {
            EXPECT_EQ(api.fingerprintStatus(QStringLiteral("/x.fnp")), Error::Fatal);
        }
    }
    EXPECT_EQ(started(), c.starts);
}

INSTANTIATE_TEST_SUITE_P(
    Registry, TessalocApiInstall,
    ::testing::Values(InstallCase{"NoEntry", -1, "", false, false},
                      InstallCase{"TooOld", 0, "1.3.9", false, false},
                      InstallCase{"ZeroMajor", 0, "0.9", false, false},
                      InstallCase{"FirstWithIntegration", 0, "1.4.0", false, true},
                      InstallCase{"Wow64Entry", 1, "2.0.0.17042", true, true},
                      InstallCase{"PlainEntry32", 2, "1.10", false, true}),
    [](const ::testing::TestParamInfo<InstallCase>& info) { return std::string(info.param.name); });

TEST_F(TessalocApiTest, ValueOfTheWrongTypeMeansNotInstalled)
{
    registerAt(CTessalocAPI::uninstallKey64(), QStringLiteral("2.0"), m_install);
    const uint32_t number = 2;
    ASSERT_EQ(platform::regSetValue(platform::RegRoot::LocalMachine, CTessalocAPI::uninstallKey64(), L"DisplayVersion",
                                    platform::RegDword, &number, sizeof number), 0);
    CTessalocAPI api;
    EXPECT_EQ(api.startStatus(), Error::NotInstalled);
    EXPECT_FALSE(started());
}

TEST_F(TessalocApiTest, PathsTheLineProtocolCannotCarryAreRefused)
{
    registerAt(CTessalocAPI::uninstallKey64(), QStringLiteral("2.0"), m_install);
    {
        CTessalocAPI api;
        ASSERT_EQ(api.startStatus(), Error::Success);
        EXPECT_EQ(api.fingerprintStatus(QStringLiteral("/a;match;/b")), Error::Fatal);
        EXPECT_EQ(api.fingerprintStatus(QStringLiteral("/a\nquitTessaloc")), Error::Fatal);
        const CTessalocAPI::SAnalysisResult r = api.match(QStringLiteral("/a.fnp"), QStringLiteral("/b\r.jpg"));
        EXPECT_FALSE(r.matched);
        EXPECT_EQ(r.code, Error::Fatal);
        // Still in step after the refusals.
        EXPECT_EQ(api.fingerprintStatus(QStringLiteral("/a.fnp")), Error::FingerprintFileBroken);
    }
    EXPECT_EQ(requests(), (QStringList{QStringLiteral("fingerprintStatus;/a.fnp"), QStringLiteral("quitTessaloc")}));
}

TEST_F(TessalocApiTest, LateAnswerIsNotTakenForTheNextRequests)
{
    registerAt(CTessalocAPI::uninstallKey64(), QStringLiteral("2.0"), m_install);
    CTessalocAPI api(500);
    ASSERT_EQ(api.startStatus(), Error::Success);
    EXPECT_EQ(api.fingerprintStatus(QStringLiteral("/slow.fnp")), Error::Fatal);
    // Its answer "cannotopenfingerprint" comes meanwhile and must not answer the next request.
    QThread::msleep(1500);
    EXPECT_EQ(api.fingerprintStatus(QStringLiteral("/fast.fnp")), Error::FingerprintFileBroken);
    EXPECT_EQ(api.fingerprintStatus(QStringLiteral("/fast.fnp")), Error::FingerprintFileBroken);
}

TEST_F(TessalocApiTest, LateAnswerArrivingWithTheNextOneIsToldApart)
{
    registerAt(CTessalocAPI::uninstallKey64(), QStringLiteral("2.0"), m_install);
    CTessalocAPI api(500);
    ASSERT_EQ(api.startStatus(), Error::Success);
    EXPECT_EQ(api.fingerprintStatus(QStringLiteral("/held.fnp")), Error::Fatal);
    EXPECT_EQ(api.fingerprintStatus(QStringLiteral("/fast.fnp")), Error::FingerprintFileBroken);
    EXPECT_EQ(api.fingerprintStatus(QStringLiteral("/fast.fnp")), Error::FingerprintFileBroken);
}

TEST_F(TessalocApiTest, RealProgramAnswersOverTheProtocol)
{
    const QString folder = QStringLiteral(TESSALOC_BINARY_DIR "/bin");
    if (!QFileInfo(folder + QStringLiteral("/Tessaloc")).isExecutable())
        GTEST_SKIP() << "Tessaloc was not built in " << folder.toStdString();
    registerAt(CTessalocAPI::uninstallKey64(), QStringLiteral("2.0.0.17042"), folder);
    CTessalocAPI api;
    ASSERT_EQ(api.startStatus(), Error::Success);
    const QString missing = m_dir.filePath(QStringLiteral("no such fingerprint.fnp"));
    EXPECT_EQ(api.fingerprintStatus(missing), Error::CannotOpenFingerprint);
    const CTessalocAPI::SAnalysisResult r = api.match(missing, m_dir.filePath(QStringLiteral("photo.jpg")));
    EXPECT_FALSE(r.matched);
    EXPECT_EQ(r.probability, 0.0);
    EXPECT_EQ(r.code, Error::CannotOpenFingerprint);
    QFile broken(m_dir.filePath(QStringLiteral("broken.fnp")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a fingerprint");
    broken.close();
    EXPECT_NE(api.fingerprintStatus(broken.fileName()), Error::Success);
    EXPECT_NE(api.fingerprintStatus(broken.fileName()), Error::Fatal);
}

TEST_F(TessalocApiTest, RealProgramMatchesWithARealFingerprint)
{
    const QString folder = QStringLiteral(TESSALOC_BINARY_DIR "/bin");
    const QString learn = QStringLiteral(TESSALOC_BINARY_DIR "/tessaloc/tessaloc_learn");
    if (!QFileInfo(folder + QStringLiteral("/Tessaloc")).isExecutable() || !QFileInfo(learn).isExecutable())
        GTEST_SKIP() << "Tessaloc and its fingerprint learner were not built in " TESSALOC_BINARY_DIR;
    const QDir photos(QStringLiteral(TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg"));
    const QStringList own = photos.entryList({QStringLiteral("Nikon_D70_0_*.JPG")}, QDir::Files, QDir::Name);
    const QStringList other = photos.entryList({QStringLiteral("Nikon_D70_1_*.JPG")}, QDir::Files, QDir::Name);
    if (own.size() < 6 || other.isEmpty())
        GTEST_SKIP() << "real photos not found under " TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg";

    // Learned from five photos of one camera, the way the program's learn page does it, into a
    // file whose name is not UTF-8.
    const QString fingerprint = m_dir.filePath(fileNameFromBytes("camera 0\xE9.fnp"));
    QStringList learnArgs{fingerprint};
    for (int i = 0; i < 5; ++i)
        learnArgs << photos.filePath(own.at(i));
    QProcess learner;
    learner.setProcessChannelMode(QProcess::MergedChannels);
    learner.start(learn, learnArgs);
    ASSERT_TRUE(learner.waitForFinished(600000));
    ASSERT_EQ(learner.exitCode(), 0) << learner.readAll().constData();

    registerAt(CTessalocAPI::uninstallKey64(), QStringLiteral("2.0.0.17042"), folder);
    CTessalocAPI api(300000);
    ASSERT_EQ(api.startStatus(), Error::Success);
    EXPECT_EQ(api.fingerprintStatus(fingerprint), Error::Success);
    // Named by bytes that are not UTF-8, beside a look-alike of the other camera that holds U+FFFD.
    const QString ownCopy = m_dir.filePath(fileNameFromBytes("own\xE9.JPG"));
    ASSERT_TRUE(QFile::copy(photos.filePath(own.at(5)), ownCopy));
    ASSERT_TRUE(QFile::copy(photos.filePath(other.first()), m_dir.filePath(QStringLiteral("own\uFFFD.JPG"))));
    const CTessalocAPI::SAnalysisResult same = api.match(fingerprint, ownCopy);
    EXPECT_EQ(same.code, Error::Success);
    EXPECT_TRUE(same.matched);
    EXPECT_GT(same.probability, 0.9);
    EXPECT_GT(same.correlation, 0.0);
    const CTessalocAPI::SAnalysisResult foreign = api.match(fingerprint, photos.filePath(other.first()));
    EXPECT_EQ(foreign.code, Error::Success);
    EXPECT_FALSE(foreign.matched);
    EXPECT_EQ(foreign.probability, 0.0);
}

} // namespace
