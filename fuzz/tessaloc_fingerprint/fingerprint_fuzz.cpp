// Fuzz entry for the fingerprint file reader: any bytes load with exactly one of the four codes.
// The input is read as it stands, and once more with its record block replaced by a genuine
// engine record (its property block and digest left as they are), so that inputs reach the
// paths behind the engine's check. A file that loads is written and read back unchanged, and
// the copy, which carries the file digest, no longer loads once any one of its bits is flipped.
#include "enginerecord.h"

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

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Error loadCode(const QString& path, std::shared_ptr<CFingerprint>* loaded = nullptr)
{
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
        break;
    default:
        std::abort();
    }
    if (loaded)
        *loaded = fingerprint;
    return code;
}

void check(const QDir& dir, const QByteArray& bytes, quint64 choice)
{
    const QString path = dir.filePath(QStringLiteral("input.fnp"));
    const QString copy = dir.filePath(QStringLiteral("copy.fnp"));
    if (!writeFile(path, bytes))
        return;
    std::shared_ptr<CFingerprint> fingerprint;
    if (loadCode(path, &fingerprint) != Error::Success)
        return;
    if (!CFingerprint::save(fingerprint->properties(), QFileInfo(copy), fingerprint->binary()))
        std::abort();
    std::shared_ptr<CFingerprint> reloaded;
    if (loadCode(copy, &reloaded) != Error::Success)
        std::abort();
    const fingerprint_binary_s a = fingerprint->binary();
    const fingerprint_binary_s b = reloaded->binary();
    if (a.size != b.size || QByteArray::fromRawData(reinterpret_cast<const char*>(a.data), a.size)
                                != QByteArray::fromRawData(reinterpret_cast<const char*>(b.data), b.size))
        std::abort();
    if (CFingerprint::propertiesToJson(fingerprint->properties()) != CFingerprint::propertiesToJson(reloaded->properties()))
        std::abort();
    // One bit of the copy, chosen by the input.
    QByteArray written = readFile(copy);
    const quint64 bit = choice % quint64(written.size() * 8);
    written[int(bit / 8)] = char(written.at(int(bit / 8)) ^ (1 << (bit % 8)));
    if (!writeFile(copy, written) || loadCode(copy) != Error::FingerprintFileBroken)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir* dir = fuzzSandbox();
    static const QByteArray genuine = testsupport::engineRecord(3008, 2000);
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    quint64 choice = 0;
    for (const char byte : bytes)
        choice = choice * 131 + quint8(byte);
    check(QDir(dir->path()), bytes, choice);
    const testsupport::SFingerprintFileParts parts = testsupport::fingerprintFileParts(bytes);
    if (parts.ok && !genuine.isEmpty())
        check(QDir(dir->path()), testsupport::fingerprintFileStream(parts.format, parts.json, genuine), choice);
    return 0;
}
