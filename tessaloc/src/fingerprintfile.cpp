// The fingerprint file: a data stream (version 13) of the format number, the property JSON and
// the engine record.
#include <tessaloc/fingerprint.h>

#include "enginetext.h"

#include <qutils/debuglog.h>
#include <qutils/exception.h>

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QJsonParseError>
#include <QSaveFile>
#include <QTextStream>

#include <cstdlib>
#include <exception>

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

qint64 engineNumber(const QJsonValue& value)
{
    bool ok = false;
    const qint64 number = value.isString() ? value.toString().toLongLong(&ok, 10) : qint64(value.toDouble(-1));
    return value.isString() && !ok ? -1 : number;
}

// What the engine makes of the record, as matching would take it: empty when it is usable and
// agrees with the photo size of the property block, else why not.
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
    const qint64 width = engineNumber(metadata.value(QStringLiteral("width")));
    const qint64 height = engineNumber(metadata.value(QStringLiteral("height")));
    const qint64 statedWidth = properties.value(InfoType::Width).toLongLong();
    const qint64 statedHeight = properties.value(InfoType::Height).toLongLong();
    if (width != statedWidth || height != statedHeight)
        return QStringLiteral("its record is of %1 x %2 pixels, its properties say %3 x %4")
            .arg(QString::number(width), QString::number(height), QString::number(statedWidth),
                 QString::number(statedHeight));
    return QString();
}

} // namespace

const char CFingerprint::RecordDigestKey[] = "recordsha256";

QByteArray CFingerprint::recordDigest(const QByteArray& record)
{
    return QCryptographicHash::hash(record, QCryptographicHash::Sha256).toHex();
}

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
    try {
        if (record.size < 0 || (record.size > 0 && !record.data)) {
            QUTILS_LOG(qutils::LevelError) << "refusing to save a malformed fingerprint record";
            return refuse(QStringLiteral("the fingerprint record is malformed"));
        }
        const QByteArray bytes = record.size > 0
            ? QByteArray(reinterpret_cast<const char*>(record.data), record.size)
            : QByteArray("", 0);
        // The nine properties stay as they were, so that a reader that knows only them still
        // reads the file; the digest is one member more.
        QJsonObject object = propertiesToJson(properties).object();
        object.insert(QLatin1String(RecordDigestKey), QString::fromLatin1(recordDigest(bytes)));
        const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Indented);

        // Written beside the destination and renamed over it only when every byte got there.
        QSaveFile file(destination.absoluteFilePath());
        if (!file.open(QIODevice::WriteOnly)) {
            QUTILS_LOG(qutils::LevelDebug) << "cannot open " << destination.absoluteFilePath() << ": " << file.errorString();
            return refuse(QStringLiteral("cannot open %1: %2").arg(destination.absoluteFilePath(), file.errorString()));
        }
        QDataStream stream(&file);
        stream.setVersion(StreamVersion);
        stream << qint64(FileFormat) << json << bytes;
        if (stream.status() != QDataStream::Ok) {
            QUTILS_LOG(qutils::LevelDebug) << "cannot write " << destination.absoluteFilePath() << ": " << file.errorString();
            const QString why = QStringLiteral("cannot write %1: %2").arg(destination.absoluteFilePath(), file.errorString());
            file.cancelWriting();
            return refuse(why);
        }
        // commit() does not see a failure of the buffered bytes' last write (a full disk): it
        // would put a cut file in place of the old one. Flushed here, such a failure is seen.
        if (!file.flush()) {
            QUTILS_LOG(qutils::LevelDebug) << "cannot write " << destination.absoluteFilePath() << ": " << file.errorString();
            const QString why = QStringLiteral("cannot write %1: %2").arg(destination.absoluteFilePath(), file.errorString());
            file.cancelWriting();
            return refuse(why);
        }
        if (!file.commit()) {
            QUTILS_LOG(qutils::LevelDebug) << "cannot store " << destination.absoluteFilePath() << ": " << file.errorString();
            return refuse(QStringLiteral("cannot store %1: %2").arg(destination.absoluteFilePath(), file.errorString()));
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
    // Every failure is told to the user by its code alone; the log says which file and why.
    const auto fail = [&file, &code](Error failure, const QString& why) {
        code = failure;
        QUTILS_LOG(qutils::LevelError) << QStringLiteral("Fingerprint file %1 cannot be loaded: %2")
                                              .arg(file.filePath().isEmpty() ? QStringLiteral("(none)")
                                                                             : file.absoluteFilePath(),
                                                   why);
        return nullptr;
    };
    code = Error::Success;
    QFile input(file.absoluteFilePath());
    const QFileInfo entry(input.fileName());
    // Only a regular file: opening a named pipe would wait for a writer that may never come.
    if (file.filePath().isEmpty() || !entry.exists())
        return fail(Error::CannotOpenFingerprint, QStringLiteral("it does not exist"));
    if (entry.isDir())
        return fail(Error::CannotOpenFingerprint, QStringLiteral("it is a folder"));
    if (!entry.isFile())
        return fail(Error::CannotOpenFingerprint, QStringLiteral("it is not a regular file"));
    if (!input.open(QIODevice::ReadOnly))
        return fail(Error::CannotOpenFingerprint, input.errorString());
    QByteArray json;
    QByteArray record;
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
        // Another version's file carries a small format number; any other number (a photo's first
        // bytes, for one) is no fingerprint file at all.
        if (format <= 0 || format > 0xFFFF)
            return fail(Error::FingerprintUnsupportedVersion, QStringLiteral("it is not a fingerprint file"));
        if (format != FileFormat)
            return fail(Error::FingerprintUnsupportedVersion,
                        QStringLiteral("it is of format %1, not %2").arg(format).arg(FileFormat));
        if (!readBlock(stream, json) || !readBlock(stream, record))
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
        QJsonParseError parsed;
        const QJsonDocument document = QJsonDocument::fromJson(json, &parsed);
        if (parsed.error != QJsonParseError::NoError || !document.isObject())
            return fail(Error::FingerprintFileBroken, QStringLiteral("its properties are not a JSON object"));
        const QJsonObject object = document.object();
        for (InfoType::Value type : FileProperties) {
            const QString key = InfoType(type).key();
            if (!object.contains(key))
                return fail(Error::FingerprintFileBroken, QStringLiteral("its properties lack \"%1\"").arg(key));
        }
        const QLatin1String digestKey(RecordDigestKey);
        if (object.contains(digestKey)
            && object.value(digestKey).toString().toLatin1().toLower() != recordDigest(record))
            return fail(Error::FingerprintFileBroken, QStringLiteral("its record does not match its digest"));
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
