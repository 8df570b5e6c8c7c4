#include "testsupport.h"

#include <qutils/debuglog.h>

#include <gtest/gtest.h>

#include <QDir>

#include <signal.h>

namespace testsupport {

QFileInfoList flatFields(int device)
{
    const QDir folder(QStringLiteral(TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg"));
    const QFileInfoList photos = folder.entryInfoList({QStringLiteral("Nikon_D70_%1_*.JPG").arg(device)}, QDir::Files,
                                                      QDir::Name);
    return photos.size() == 10 ? photos : QFileInfoList();
}

QString learnedFingerprintFile()
{
    static const QString file = [] {
        const QFileInfoList photos = flatFields(0).mid(0, 5);
        if (photos.size() != 5)
            return QString();
        const QString path = sandboxRoot() + QStringLiteral("/device0.fnp");
        return CFingerprint::create(photos, QFileInfo(path), nullptr) == Error::Success ? path : QString();
    }();
    return file;
}

void expectPoliteEnd(QProcess& program, int signal, const QString& temporaryFolder)
{
    ASSERT_EQ(::kill(pid_t(program.processId()), signal), 0);
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    const QStringList left = QDir(temporaryFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
}

} // namespace testsupport
