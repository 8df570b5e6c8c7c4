// Fuzz entry for the fingerprint file reader: any bytes load with exactly one of the four codes,
// and a file that loads is written and read back unchanged.
#include <tessaloc/fingerprint.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

// Named, and removed when the process ends (libFuzzer's runs end through exit()), so that no
// run leaves a folder in the temporary folder.
QTemporaryDir* g_sandbox = nullptr;

QTemporaryDir* fuzzSandbox()
{
    g_sandbox = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/fuzz_tessaloc_fingerprint-XXXXXX"));
    std::atexit([] { g_sandbox->remove(); });
    return g_sandbox;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir* dir = fuzzSandbox();
    const QString path = dir->filePath(QStringLiteral("input.fnp"));
    const QString copy = dir->filePath(QStringLiteral("copy.fnp"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    Error code = Error::Invalid;
    const std::shared_ptr<CFingerprint> fingerprint = CFingerprint::load(QFileInfo(path), code);
    switch (int(code)) {
    case Error::Success:
        if (!fingerprint)
            std::abort();
        break;
    case Error::CannotOpenFingerprint:
    case Error::FingerprintFileBroken:
    case Error::FingerprintUnsupportedVersion:
        if (fingerprint)
            std::abort();
        return 0;
    default:
        std::abort();
    }
    if (!CFingerprint::save(fingerprint->properties(), QFileInfo(copy), fingerprint->binary()))
        std::abort();
    Error again = Error::Invalid;
    const std::shared_ptr<CFingerprint> reloaded = CFingerprint::load(QFileInfo(copy), again);
    if (!reloaded || again != Error::Success)
        std::abort();
    const fingerprint_binary_s a = fingerprint->binary();
    const fingerprint_binary_s b = reloaded->binary();
    if (a.size != b.size || QByteArray::fromRawData(reinterpret_cast<const char*>(a.data), a.size)
                                != QByteArray::fromRawData(reinterpret_cast<const char*>(b.data), b.size))
        std::abort();
    if (CFingerprint::propertiesToJson(fingerprint->properties()) != CFingerprint::propertiesToJson(reloaded->properties()))
        std::abort();
    return 0;
}
