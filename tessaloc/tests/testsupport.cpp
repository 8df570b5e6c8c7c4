#include "testsupport.h"

#include <QDir>

#include <qutils/debuglog.h>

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

} // namespace testsupport
