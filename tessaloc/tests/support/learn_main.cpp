// Test support: learns a fingerprint file from photos exactly as the learn page does.
//   tessaloc_learn <destination.fnp> <photo> [<photo> ...]
// Prints the result code's key; exit code 0 on success, else the result code.
#include <tessaloc/fingerprint.h>
#include <tessaloc/startup.h>

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: tessaloc_learn <destination.fnp> <photo> [<photo> ...]\n", stderr);
        return 2;
    }
    QCoreApplication app(argc, argv);
    qutils::init(startup::applicationIdentity(false));
    QFileInfoList photos;
    for (int i = 2; i < argc; ++i)
        photos.append(QFileInfo(QString::fromLocal8Bit(argv[i])));
    const Error code = CFingerprint::create(photos, QFileInfo(QString::fromLocal8Bit(argv[1])), nullptr);
    std::printf("%s\n", code.key().toLatin1().constData());
    qutils::deinit();
    return code == Error::Success ? 0 : static_cast<int>(code);
}
