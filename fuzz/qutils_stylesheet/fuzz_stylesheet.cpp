// Style-sheet templates and constants files are read from disk: any bytes must scale and parse
// without a crash or a hang. The input is split at the first NUL byte into a constants file and
// a template.
#include <qutils/exception.h>
#include <qutils/stylesheetsparser.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

QTemporaryDir& sandbox()
{
    static QTemporaryDir* dir = [] {
        // Named, and removed when the process ends (libFuzzer's runs end through exit()), so
        // that no run leaves a folder in the temporary folder.
        auto* d = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/fuzz_stylesheet-XXXXXX"));
        std::atexit([] { dir->remove(); });
        // Settings and the debug log go here, not into the user's folders.
        setenv("XDG_CONFIG_HOME", d->path().toUtf8().constData(), 1);
        setenv("XDG_DATA_HOME", d->path().toUtf8().constData(), 1);
        return d;
    }();
    return *dir;
}

QString writeFile(const QString& name, const QByteArray& content)
{
    const QString path = sandbox().filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const int split = input.indexOf('\0');
    const QByteArray constants = split < 0 ? QByteArray() : input.left(split);
    const QByteArray sheet = split < 0 ? input : input.mid(split + 1);

    qutils::CStyleSheetsParser::scalePixels(QString::fromUtf8(sheet), 1.25);
    qutils::CStyleSheetsParser parser;
    try {
        parser.addConstants(qutils::CStyleSheetsParser::readConstants(writeFile(QStringLiteral("constants.txt"), constants)));
    } catch (const qutils::CException&) {
        return 0;
    }
    qutils::CStyleSheetsParser::parse(parser, writeFile(QStringLiteral("sheet.qss"), sheet), 0.75);
    return 0;
}
