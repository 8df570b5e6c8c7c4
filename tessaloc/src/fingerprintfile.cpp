// The fingerprint file: a data stream (version 13) of the format number, the property JSON and
// the engine record.
#include <tessaloc/fingerprint.h>

#include "enginetext.h"

#include <qutils/debuglog.h>
#include <qutils/exception.h>
#include <qutils/filenames.h>
#include <qutils/inputfile.h>
#include <qutils/savefile.h>

#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QJsonParseError>
#include <QSaveFile>
#include <QStringList>
#include <QTextStream>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <memory>

namespace {

const int StreamVersion = QDataStream::Qt_5_0;
// What a block of the file may claim: nothing the engine would accept is larger.
const quint32 MaxBlockBytes = quint32(QUORVEX_MAX_RECORD_BYTES);

// The order in which the properties are converted; the JSON object sorts its keys itself.
const InfoType::Value FileProperties[] = {
    InfoType::Width, InfoType::Height, InfoType::TrainingImagesCount, InfoType::Manufacturer,
    InfoType::Model, InfoType::CreationDate, InfoType::NMSE, InfoType::Description, InfoType::LensInfo,
};

enum class ValueKind { Integer, Double, DateTime, Text };

ValueKind kindOf(InfoType type)
{
    switch (type) {
    case InfoType::Width:
    case InfoType::Height:
    case InfoType::TrainingImagesCount:
        return ValueKind::Integer;
    case InfoType::NMSE:
        return ValueKind::Double;
    case InfoType::CreationDate:
        return ValueKind::DateTime;
    default:
        return ValueKind::Text;
    }
}

QString toText(InfoType type, const QVariant& value)
{
    if (!value.isValid())
        return QString();
    if (kindOf(type) == ValueKind::DateTime)
        return value.toDateTime().toString(Qt::ISODate);
    return value.toString();
}

QVariant fromText(InfoType type, QString text)
{
    switch (kindOf(type)) {
    case ValueKind::Integer: {
        // QTextStream reads numbers in the C locale.
        QTextStream stream(&text, QIODevice::ReadOnly);
        qint64 number = 0;
        stream >> number;
        return QVariant(stream.status() == QTextStream::Ok ? number : qint64(0));
    }
    case ValueKind::Double: {
        QTextStream stream(&text, QIODevice::ReadOnly);
        double number = 0;
        stream >> number;
        return QVariant(stream.status() == QTextStream::Ok ? number : 0.0);
    }
    case ValueKind::DateTime:
        return QDateTime::fromString(text, Qt::ISODate);
    case ValueKind::Text:
        break;
    }
    return text;
}

// SHA-256 of the pieces one after the other, as lower-case hex; empty when it cannot be computed.
// OpenSSL's, which takes an eighth of the time Qt's does on a record.
QByteArray sha256(std::initializer_list<QByteArray> pieces)
{
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return QByteArray();
    for (const QByteArray& piece : pieces) {
        if (EVP_DigestUpdate(context.get(), piece.constData(), size_t(piece.size())) != 1)
            return QByteArray();
    }
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
}

QByteArray bigEndian32(quint32 value)
{
    const char bytes[] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

QByteArray bigEndian64(qint64 value)
{
    return bigEndian32(quint32(quint64(value) >> 32)) + bigEndian32(quint32(value));
}

const int DigestDigits = 64;

// Where the file digest's digits stand in the property block, as QJsonDocument writes the member
// (the key, a colon, a blank, then the digits between quotes); -1 unless they stand there exactly
// once. A text value cannot hold the key's quotes unescaped, so only the member itself fits.
int digestDigitsAt(const QByteArray& json)
{
    const QByteArray lead = '"' + QByteArray(CFingerprint::FileDigestKey) + "\": \"";
    const int at = json.indexOf(lead);
    if (at < 0 || json.indexOf(lead, at + 1) >= 0)
        return -1;
    const int digits = at + lead.size();
    if (json.size() <= digits + DigestDigits || json.at(digits + DigestDigits) != '"')
        return -1;
    return digits;
}

// The file digest: SHA-256 of every byte of the file as written, its own digits taken as '0's.
QByteArray fileDigest(qint64 format, const QByteArray& json, int digits, const QByteArray& record)
{
    return sha256({bigEndian64(format), bigEndian32(quint32(json.size())),
                   QByteArray::fromRawData(json.constData(), digits), QByteArray(DigestDigits, '0'),
                   QByteArray::fromRawData(json.constData() + digits + DigestDigits, json.size() - digits - DigestDigits),
                   bigEndian32(quint32(record.size())), record});
}

// True when the property block carries the file digest and it is that of these bytes, written as
// format `format` with nothing after the record.
bool fileDigestHolds(qint64 format, const QByteArray& json, const QJsonObject& object, const QByteArray& record,
                     bool trailing)
{
    const int digits = digestDigitsAt(json);
    if (digits < 0 || trailing)
        return false;
    const QByteArray stated = json.mid(digits, DigestDigits);
    return object.value(QLatin1String(CFingerprint::FileDigestKey)) == QJsonValue(QString::fromLatin1(stated))
        && fileDigest(format, json, digits, record) == stated;
}

QJsonObject jsonObject(const QByteArray& json, bool* isObject)
{
    QJsonParseError parsed;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parsed);
    *isObject = parsed.error == QJsonParseError::NoError && document.isObject();
    return document.object();
}

// The property block's problem, empty when it has none: a member that is none of the nine
// properties and no digest, a property missing, both digests, or a digest that does not hold.
QString propertyBlockProblem(const QByteArray& json, const QJsonObject& object, const QByteArray& record,
                             bool trailing)
{
    const QLatin1String fileKey(CFingerprint::FileDigestKey);
    const QLatin1String recordKey(CFingerprint::RecordDigestKey);
    QStringList known{fileKey, recordKey};
    for (InfoType::Value type : FileProperties)
        known.append(InfoType(type).key());
    for (const QString& key : object.keys()) {
        if (!known.contains(key))
            return QStringLiteral("its properties hold the unknown member \"%1\"").arg(key.left(64));
    }
    for (InfoType::Value type : FileProperties) {
        const QString key = InfoType(type).key();
        if (!object.contains(key))
            return QStringLiteral("its properties lack \"%1\"").arg(key);
    }
    if (object.contains(fileKey) && object.contains(recordKey))
        return QStringLiteral("its properties hold two digests");
    if (object.contains(fileKey)) {
        if (!fileDigestHolds(CFingerprint::FileFormat, json, object, record, trailing))
            return QStringLiteral("it does not match its digest");
    } else if (object.contains(recordKey)) {
        // As written by the version before the file digest: the record alone is covered.
        if (object.value(recordKey) != QJsonValue(QString::fromLatin1(sha256({record}))))
            return QStringLiteral("its record does not match its digest");
    }
    return QString();
}

// One length-prefixed block, as QDataStream writes a QByteArray. The claimed length is checked
// against the bound and the bytes the file still holds before anything is allocated; false
// for a block that cannot be there.
bool readBlock(QDataStream& stream, QByteArray& block)
{
    quint32 length = 0;
    stream >> length;
    if (stream.status() != QDataStream::Ok)
        return false;
    block.clear();
    if (length == 0xFFFFFFFFu) // a null array
        return true;
    if (length > MaxBlockBytes || qint64(length) > stream.device()->bytesAvailable())
        return false;
    block.resize(int(length));
    return stream.readRawData(block.data(), int(length)) == int(length);
}

// A whole number of the engine's metadata, which gives them as text or as numbers; -1 when neither.
qint64 metadataInteger(const QJsonValue& value)
{
    bool ok = false;
    const qint64 number = value.isString() ? value.toString().toLongLong(&ok, 10) : qint64(value.toDouble(-1));
    return value.isString() && !ok ? -1 : number;
}

// What the engine makes of the record, as matching would take it: empty when it is usable and
// agrees with the property block (photo size, camera make and model), else why not. The learner
// writes the record's make and model into the block as the engine gives them, untrimmed, so they
// compare exactly: a block that names another camera would have every photo of the real one
// skipped as another camera's.
QString recordProblem(const QByteArray& record, const FingerprintProperties& properties)
{
    fingerprint_binary_s binary;
    binary.data = reinterpret_cast<unsigned char*>(const_cast<char*>(record.constData()));
    binary.size = record.size();
    SEngineText json;
    const int status = get_metadata_sensor_fingerprint(&binary, &json.text);
    if (status != QUORVEX_OK || json.text == nullptr)
        return QStringLiteral("its record is damaged (engine status %1)").arg(status);
    const QJsonObject metadata = QJsonDocument::fromJson(QString::fromWCharArray(json.text).toUtf8()).object();
    const qint64 width = metadataInteger(metadata.value(QStringLiteral("width")));
    const qint64 height = metadataInteger(metadata.value(QStringLiteral("height")));
    const qint64 statedWidth = properties.value(InfoType::Width).toLongLong();
    const qint64 statedHeight = properties.value(InfoType::Height).toLongLong();
    if (width != statedWidth || height != statedHeight)
        return QStringLiteral("its record is of %1 x %2 pixels, its properties say %3 x %4")
            .arg(QString::number(width), QString::number(height), QString::number(statedWidth),
                 QString::number(statedHeight));
    const struct
    {
        const char* key; // in the engine's metadata
        InfoType::Value type;
    } camera[] = {{"make", InfoType::Manufacturer}, {"model", InfoType::Model}};
    for (const auto& c : camera) {
        const QString recorded = metadata.value(QLatin1String(c.key)).toString();
        const QString stated = properties.value(c.type).toString();
        if (recorded != stated)
            return QStringLiteral("its record is of the camera %1 \"%2\", its properties say \"%3\"")
                .arg(QLatin1String(c.key), recorded.left(64), stated.left(64));
    }
    return QString();
}

} // namespace

const char CFingerprint::FileDigestKey[] = "filesha256";
const char CFingerprint::RecordDigestKey[] = "recordsha256";

QJsonDocument CFingerprint::propertiesToJson(const FingerprintProperties& properties)
{
    QJsonObject object;
    for (InfoType::Value type : FileProperties)
        object.insert(InfoType(type).key(), toText(type, properties.value(type)));
    return QJsonDocument(object);
}

FingerprintProperties CFingerprint::propertiesFromJson(const QJsonObject& object)
{
    FingerprintProperties properties;
    for (InfoType::Value type : FileProperties)
        properties.insert(type, fromText(type, object.value(InfoType(type).key()).toString()));
    return properties;
}

bool CFingerprint::save(FingerprintProperties properties, const QFileInfo& destination, const fingerprint_binary_s& record,
                        QString* error)
{
    const auto refuse = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // Written where the kernel resolves the path; a cleaned form may name another folder.
    const QString target = qutils::absolutePathAsWritten(destination.filePath());
    try {
        if (record.size < 0 || (record.size > 0 && !record.data)) {
            QUTILS_LOG(qutils::LevelError) << "refusing to save a malformed fingerprint record";
            return refuse(QStringLiteral("the fingerprint record is malformed"));
        }
        const QByteArray bytes = record.size > 0
            ? QByteArray(reinterpret_cast<const char*>(record.data), record.size)
            : QByteArray("", 0);
        // The nine properties stay as they were, so that a reader that knows only them still
        // reads the file; the digest of the whole file is one member more, written over its
        // placeholder once the bytes around it are known.
        QJsonObject object = propertiesToJson(properties).object();
        object.insert(QLatin1String(FileDigestKey), QString(DigestDigits, QLatin1Char('0')));
        QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Indented);
        const int digits = digestDigitsAt(json);
        const QByteArray digest = digits < 0 ? QByteArray() : fileDigest(FileFormat, json, digits, bytes);
        if (digest.size() != DigestDigits) {
            QUTILS_LOG(qutils::LevelError) << "cannot compute the digest of " << target;
            return refuse(QStringLiteral("cannot compute the digest of %1").arg(target));
        }
        json.replace(digits, DigestDigits, digest);

        // Written beside the destination and renamed over it only when every byte got there.
        QSaveFile file(target);
        if (!file.open(QIODevice::WriteOnly)) {
            QUTILS_LOG(qutils::LevelDebug) << "cannot open " << target << ": " << file.errorString();
            return refuse(QStringLiteral("cannot open %1: %2").arg(target, file.errorString()));
        }
        QDataStream stream(&file);
        stream.setVersion(StreamVersion);
        stream << qint64(FileFormat) << json << bytes;
        if (stream.status() != QDataStream::Ok) {
            QUTILS_LOG(qutils::LevelDebug) << "cannot write " << target << ": " << file.errorString();
            const QString why = QStringLiteral("cannot write %1: %2").arg(target, file.errorString());
            file.cancelWriting();
            return refuse(why);
        }
        QString why;
        if (!qutils::commitWhole(file, &why)) {
            QUTILS_LOG(qutils::LevelDebug) << "cannot store " << target << ": " << why;
            return refuse(QStringLiteral("cannot store %1: %2").arg(target, why));
        }
        return true;
    } catch (const std::exception& e) {
        QUTILS_LOG(qutils::LevelError) << "saving the fingerprint failed: " << e.what();
        return refuse(QStringLiteral("saving failed: %1").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        QUTILS_LOG(qutils::LevelError) << "saving the fingerprint failed";
    }
    return refuse(QStringLiteral("saving failed"));
}

std::shared_ptr<CFingerprint> CFingerprint::load(const QFileInfo& file, Error& code)
{
    const qutils::CInputFile input(file.filePath());
    return load(input, file.filePath(), code);
}

std::shared_ptr<CFingerprint> CFingerprint::load(const qutils::CInputFile& opened, const QString& path, Error& code)
{
    // Every failure is told to the user by its code alone; the log says which file and why.
    const auto fail = [&path, &code](Error failure, const QString& why) {
        code = failure;
        QUTILS_LOG(qutils::LevelError) << QStringLiteral("Fingerprint file %1 cannot be loaded: %2")
                                              .arg(path.isEmpty() ? QStringLiteral("(none)")
                                                                  : qutils::absolutePathAsWritten(path),
                                                   why);
        return nullptr;
    };
    code = Error::Success;
    // Only a regular file: opening a named pipe would wait for a writer that may never come.
    switch (opened.state()) {
    case qutils::CInputFile::Open:
        break;
    case qutils::CInputFile::Missing:
        return fail(Error::CannotOpenFingerprint, opened.error() == ENOENT || path.isEmpty()
                                                      ? QStringLiteral("it does not exist")
                                                      : QStringLiteral("it does not exist: %1").arg(opened.errorString()));
    default:
        return fail(Error::CannotOpenFingerprint, opened.errorString());
    }
    // Read from the descriptor, which stays the opener's.
    QFile input;
    if (!opened.readThrough(input))
        return fail(Error::CannotOpenFingerprint, input.errorString());
    QByteArray json;
    QByteArray record;
    bool trailing = false;
    try {
        // Nothing in it at all: a file cut before its first byte, not one of another version.
        if (input.size() == 0)
            return fail(Error::FingerprintFileBroken, QStringLiteral("it is empty"));
        QDataStream stream(&input);
        stream.setVersion(StreamVersion);
        qint64 format = 0;
        stream >> format;
        if (stream.status() != QDataStream::Ok)
            return fail(Error::FingerprintUnsupportedVersion, QStringLiteral("it is not a fingerprint file"));
        const bool blocks = readBlock(stream, json) && readBlock(stream, record);
        trailing = blocks && !stream.atEnd();
        if (format != FileFormat) {
            // Our own file in every other byte, its digest saying it was written as ours: the
            // format number was damaged, not written by another version.
            bool isObject = false;
            const QJsonObject object = blocks ? jsonObject(json, &isObject) : QJsonObject();
            if (isObject && fileDigestHolds(FileFormat, json, object, record, trailing))
                return fail(Error::FingerprintFileBroken, QStringLiteral("its format number %1 is damaged").arg(format));
            // Another version's file carries a small format number; any other number (a photo's
            // first bytes, for one) is no fingerprint file at all.
            if (format <= 0 || format > 0xFFFF)
                return fail(Error::FingerprintUnsupportedVersion, QStringLiteral("it is not a fingerprint file"));
            return fail(Error::FingerprintUnsupportedVersion,
                        QStringLiteral("it is of format %1, not %2").arg(format).arg(FileFormat));
        }
        if (!blocks)
            return fail(Error::FingerprintFileBroken, QStringLiteral("it is cut short or damaged"));
        // Without a record there is nothing the engine could match against.
        if (record.isEmpty())
            return fail(Error::FingerprintFileBroken, QStringLiteral("it holds no fingerprint"));
    } catch (const std::exception& e) {
        return fail(Error::FingerprintFileBroken, QStringLiteral("reading it failed: %1").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        return fail(Error::FingerprintFileBroken, QStringLiteral("reading it failed"));
    }
    FingerprintProperties properties;
    try {
        bool isObject = false;
        const QJsonObject object = jsonObject(json, &isObject);
        if (!isObject)
            return fail(Error::FingerprintFileBroken, QStringLiteral("its properties are not a JSON object"));
        const QString blockProblem = propertyBlockProblem(json, object, record, trailing);
        if (!blockProblem.isEmpty())
            return fail(Error::FingerprintFileBroken, blockProblem);
        properties = propertiesFromJson(object);
        // Checked whatever the digest says: a record can be written whole and still be unusable.
        const QString problem = recordProblem(record, properties);
        if (!problem.isEmpty())
            return fail(Error::FingerprintFileBroken, problem);
    } catch (const std::exception& e) {
        return fail(Error::FingerprintFileBroken,
                    QStringLiteral("its properties or record cannot be read: %1").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        return fail(Error::FingerprintFileBroken, QStringLiteral("its properties or record cannot be read"));
    }
    try {
        return std::make_shared<CFingerprint>(properties, record);
    } catch (const std::exception& e) {
        return fail(Error::CannotOpenFingerprint,
                    QStringLiteral("its properties cannot be taken: %1").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        return fail(Error::CannotOpenFingerprint, QStringLiteral("its properties cannot be taken"));
    }
}
