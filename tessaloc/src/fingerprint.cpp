#include <tessaloc/fingerprint.h>

#include "enginetext.h"

#include <qutils/debuglog.h>
#include <qutils/resultcodes.h>
#include <qutils/exception.h>
#include <qutils/filenames.h>
#include <qutils/fileutils.h>
#include <qutils/inputfile.h>
#include <qutils/picturedecode.h>
#include <qutils/utilities.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QObject>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

// Statuses of the engine's interface that its header leaves unnamed: this engine does not return
// them, other builds of it do, and the result-code table gives each a meaning.
enum EngineStatus
{
    EngineStatusImageError = 412,
    EngineStatusFingerprintError = 450,
    EngineStatusUnsupportedFormat = 491,
    EngineStatusLargeResolution = 720,
    EngineStatusTooDark = 730,
};
const int OtherFatalEngineStatuses[] = {500, 501, 502, 503, 504, 771, 773, 950, 951, 970, 971, 990, 998};

void ignoreMatchProgress(int)
{
}

void ignoreBuildProgress(int, float, float)
{
}

QJsonDocument engineJson(const wchar_t* json)
{
    if (!json)
        return QJsonDocument();
    // A photo path's bytes that are not UTF-8 come as lone surrogates (inside strings only),
    // which UTF-8 cannot hold: as escapes they reach the parsed text as they were.
    const QString text = qutils::toQString(json);
    QString escaped;
    escaped.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            escaped += c;
            escaped += text.at(++i);
        } else if (c.isSurrogate()) {
            escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            escaped += c;
        }
    }
    return QJsonDocument::fromJson(escaped.toUtf8());
}

// A leaf of the engine's JSON: every value is written as a string; a number is accepted too.
QString leafText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    return QString();
}

// The engine reports a photo it could not test in the image's own code while the call as a
// whole succeeds; 0 when the entry has no code.
int imageStatus(const QJsonObject& image)
{
    bool ok = false;
    const int status = leafText(image.value(QStringLiteral("code"))).toInt(&ok, 10);
    return ok ? status : 0;
}

// True when the photo's EXIF text differs from the fingerprint's; an absent value differs from
// every text.
bool differs(const EXIFMetadataMap& exif, EXIFMetadataProperty property, const QVariant& mine)
{
    const auto it = exif.constFind(property);
    if (it == exif.constEnd() || !it->isValid() || !mine.isValid())
        return true;
    return it->toString() != mine.toString();
}

QString lensInfoOf(const QFileInfoList& photos)
{
    for (const QFileInfo& photo : photos) {
        try {
            EXIFMetadataMap exif;
            if (!qutils::CFileUtils::instance()->readExifMetadata(photo, exif))
                continue;
            const EXIFMetadataTexts texts = qutils::CFileUtils::instance()->formatExifMetadata(exif);
            const QString lens = texts.value(EXIFMetadataProperty::LensInfo);
            if (!lens.isEmpty())
                return lens;
        } catch (...) {
            QUTILS_LOG_CAUGHT();
        }
    }
    return QObject::tr("unknown");
}

// A line of the engine's log into the debug log, named with the file the engine was reading, if
// any, and written as it stands; during a match it is held with the photo's other messages.
void engineLogLine(void*, int level, const char* message, const wchar_t* subject)
{
    try {
        QString text = QString::fromUtf8(message);
        if (subject)
            text += QStringLiteral(": ") + qutils::toQString(std::wstring(subject));
        const int debugLevel = level <= 0 ? qutils::LevelError
            : level == 1                  ? qutils::LevelWarning
            : level == 2                  ? qutils::LevelInfo
                                          : qutils::LevelDebug;
        qutils::logDecoderMessage(debugLevel, text, true);
    } catch (...) {
        // A line of the log is never worth an exception inside the engine.
    }
}

// Success for a photo the engine may read; BrokenImage for one whose header no decoder reads,
// LargeResolution for one whose decode would exceed what the process lets one piece of picture
// work take even alone. The log tells why, and of which photo.
Error refusedForItsCost(const QString& path, qint64 cost, const qutils::CMemoryBudget& budget, const QString& what)
{
    if (cost < 0) {
        // Its size can be read neither as the engine's decoders read it nor by Qt's reader:
        // whatever it is, it is no photo of a format the program reads.
        QUTILS_LOG(qutils::LevelWarning) << "Not " << what << ", its header cannot be read: " << path;
        return Error::BrokenImage;
    }
    if (cost > budget.aloneLimit()) {
        const QString amount = cost == qutils::CDecodeCost::Uncountable
            ? QStringLiteral("more memory than can be counted")
            : QStringLiteral("%1 MB of memory").arg(cost >> 20);
        QUTILS_LOG(qutils::LevelWarning) << "Not " << what << ", its decode would take " << amount << ": " << path;
        return Error::LargeResolution;
    }
    return Error::Success;
}

} // namespace

qint64 CFingerprint::matchCost(const QString& path, const QSize& fingerprintSize)
{
    // As the engine opens it, and so that Qt's readers take no leading ":" for one of their
    // resources.
    const QFileInfo file(qutils::pathToOpen(path));
    if (!file.isFile())
        return 0;   // the engine reads plain files only
    // The engine tells the format by the file's bytes, as the claim is read; what it also
    // decodes beyond JPEG, PNG, BMP and TIFF is sized by Qt's reader, if at all.
    const qutils::SPictureClaim claim = qutils::readPictureClaim(file.filePath());
    quorvex_photo_claim_s photo;
    if (claim.isKnown()) {
        switch (claim.format) {
        case qutils::SPictureClaim::Jpeg: photo.format = QUORVEX_PHOTO_JPEG; break;
        case qutils::SPictureClaim::Png: photo.format = QUORVEX_PHOTO_PNG; break;
        case qutils::SPictureClaim::Bmp: photo.format = QUORVEX_PHOTO_BMP; break;
        case qutils::SPictureClaim::Tiff: photo.format = QUORVEX_PHOTO_TIFF; break;
        case qutils::SPictureClaim::Unknown: break;
        }
        photo.width = claim.width;
        photo.height = claim.height;
        photo.bits_per_pixel = claim.bitsPerPixel;
        photo.components = claim.components;
        photo.multi_scan = claim.multiScan;
        photo.arithmetic = claim.arithmetic;
        photo.coefficient_bytes = claim.coefficients.bytes();
        photo.row_by_row = claim.rowByRow;
    } else {
        qutils::CUnmappedFile input(file.filePath());
        input.open(QIODevice::ReadOnly);
        QImageReader reader(&input);
        const QSize size = reader.size();
        if (size.isEmpty())
            return -1;
        const QImage::Format format = reader.imageFormat();
        photo.width = size.width();
        photo.height = size.height();
        photo.bits_per_pixel = format == QImage::Format_Invalid ? 64 : QImage::toPixelFormat(format).bitsPerPixel();
    }
    photo.file_bytes = file.size();
    const bool ownSize = !fingerprintSize.isValid();
    return quorvex_match_memory(&photo, ownSize ? 0 : fingerprintSize.width(), ownSize ? 0 : fingerprintSize.height());
}

CFingerprint::CFingerprint(const FingerprintProperties& properties, const QByteArray& record)
    : m_properties(properties)
{
    m_binary.size = record.size();
    m_binary.data = new unsigned char[static_cast<size_t>(record.size()) + 1];
    if (record.size() > 0)
        std::memcpy(m_binary.data, record.constData(), static_cast<size_t>(record.size()));
}

CFingerprint::~CFingerprint()
{
    delete[] m_binary.data;
}

FingerprintProperties CFingerprint::properties() const
{
    return m_properties;
}

void CFingerprint::setProperty(InfoType type, const QVariant& value)
{
    m_properties.insert(type, value);
}

CFingerprint::SAnalysisResult CFingerprint::match(const QFileInfo& given, bool skipOtherCameras,
                                                  const std::atomic<bool>* abort) const
{
    // Every step reads the file the kernel opens under the path: a form cleaned as text
    // ("link/../x" taken as "x", "x/." as "x") may be another photo, and one put after the working
    // folder's name may be too long to open.
    const QFileInfo photo(qutils::pathToOpen(given.filePath()));
    if (skipOtherCameras) {
        try {
            EXIFMetadataMap exif;
            if (qutils::CFileUtils::instance()->readExifMetadata(photo, exif)) {
                // A private copy: the map is never read while another thread could change it.
                const FingerprintProperties mine = m_properties;
                if (differs(exif, EXIFMetadataProperty::CameraManufacturer, mine.value(InfoType::Manufacturer))
                    || differs(exif, EXIFMetadataProperty::CameraModel, mine.value(InfoType::Model)))
                    return SAnalysisResult{false, 0, 0, Error::InconsistentMetadata};
            }
        } catch (...) {
            QUTILS_LOG_CAUGHT();
            return SAnalysisResult{false, 0, 0, Error::BrokenMetadata};
        }
    }

    // The engine decodes the photo on this thread, outside any budget of its own: the match
    // takes its share of the process's budget here, and holds no other share while it waits.
    qutils::CMemoryBudget& budget = qutils::CMemoryBudget::pictureDecodes();
    qint64 share = 0;
    try {
        if (!photo.filePath().isEmpty()) {
            const QSize size(m_properties.value(InfoType::Width).toInt(), m_properties.value(InfoType::Height).toInt());
            share = matchCost(photo.filePath(), size.isEmpty() ? QSize() : size);
        }
    } catch (...) {
        QUTILS_LOG_CAUGHT();
        return SAnalysisResult{false, 0, 0, Error::Fatal};
    }
    const Error refused = refusedForItsCost(photo.filePath(), share, budget, QStringLiteral("analysed"));
    if (refused != Error::Success)
        return SAnalysisResult{false, 0, 0, refused};
    // The share fits, beside others or alone, so only a cancel ends the wait without it.
    if (!budget.acquire(share, abort))
        return SAnalysisResult{false, 0, 0, Error::Invalid};
    const qutils::CBudgetShare held(budget, share);

    try {
        const QString path = photo.filePath().isEmpty() ? QString() : toEnginePath(photo.filePath());
        const std::wstring enginePath = qutils::toWString(path);
        SEngineText json;
        int status = 0;
        QString thrown;
        {
            // What the engine and the decoders under it say of the photo: named, and bounded.
            qutils::CHeldQtMessages messages;
            try {
                status = match_device_origins(&m_binary, enginePath.c_str(), 2, &json.text, ignoreMatchProgress);
            } catch (const std::exception& e) {
                thrown = QStringLiteral("match_device_origins threw: ") + QString::fromLocal8Bit(e.what());
            } catch (...) {
                thrown = QStringLiteral("match_device_origins threw");
            }
            messages.keep(photo.filePath());
        }
        if (!thrown.isEmpty()) {
            QUTILS_LOG(qutils::LevelError) << thrown;
            return SAnalysisResult{false, 0, 0, Error::Fatal};
        }
        Error code = toResultCode(status);
        const QJsonObject image = parseMatchImage(json.text);
        const QJsonObject result = image.value(QStringLiteral("result")).toObject();
        if (code == Error::Success) {
            const int photoStatus = imageStatus(image);
            if (photoStatus != 0 && photoStatus != QUORVEX_OK) {
                code = toResultCode(photoStatus);
            } else if (image.isEmpty() || !result.contains(QStringLiteral("sensor_matched"))) {
                // A success without a verdict would read as "no match": refuse it.
                QUTILS_LOG(qutils::LevelError) << "match_device_origins gave no result for " << path;
                code = Error::Fatal;
            }
        }
        bool converted = false;
        const bool matched = leafText(result.value(QStringLiteral("sensor_matched"))).toInt(&converted, 10) == 1;
        const double probability = leafText(result.value(QStringLiteral("probability"))).toDouble();
        const double correlation = leafText(result.value(QStringLiteral("corr"))).toDouble();
        // A verdict only stands for a photo the engine could test.
        if (code != Error::Success)
            return SAnalysisResult{false, probability, correlation, code};
        return SAnalysisResult{matched, probability, correlation, code};
    } catch (const std::exception& e) {
        QUTILS_LOG(qutils::LevelError) << "match failed: " << e.what();
    } catch (...) {
        QUTILS_LOG(qutils::LevelError) << "match failed";
    }
    return SAnalysisResult{false, 0, 0, Error::Fatal};
}

Error CFingerprint::create(const QFileInfoList& photos, const QFileInfo& destination, BuildProgress progress)
{
    // The user sees the code's text; the log keeps which learning it was and why it failed.
    const QString target = qutils::absolutePathAsWritten(destination.filePath());
    const auto failed = [&photos, &target](Error code, const QString& why) {
        QUTILS_LOG(qutils::LevelError) << QStringLiteral("Learning a fingerprint from %1 photos into %2 failed: %3")
                                              .arg(QString::number(photos.size()), target, why);
        return code;
    };
    if (!progress)
        progress = ignoreBuildProgress;
    try {
        // The engine reads one reference photo at a time, each as a match of a photo of the
        // fingerprint's size reads it: the rule that refuses a photo too large to match refuses
        // it here, and the largest photo's share is held while the engine learns. One whose
        // header no decoder reads is left to the engine, which names it.
        qutils::CMemoryBudget& budget = qutils::CMemoryBudget::pictureDecodes();
        qint64 share = 0;
        std::vector<std::wstring> paths;
        paths.reserve(static_cast<size_t>(photos.size()));
        for (const QFileInfo& photo : photos) {
            const QString path = qutils::absolutePathAsWritten(photo.filePath());
            const qint64 cost = matchCost(path, QSize());
            if (refusedForItsCost(path, cost, budget, QStringLiteral("learned from")) == Error::LargeResolution)
                return failed(Error::LargeResolution, QStringLiteral("the photo %1 is too large").arg(path));
            share = std::max(share, cost);
            paths.push_back(qutils::toWString(path));
        }
        std::vector<const wchar_t*> pointers;
        pointers.reserve(paths.size());
        for (const std::wstring& path : paths)
            pointers.push_back(path.c_str());

        progress(0, 0, 0);
        fingerprint_binary_s record;
        SEngineText fileName;
        SEngineText status;
        int engineStatus = 0;
        try {
            const bool taken = budget.acquire(share);
            const qutils::CBudgetShare held(budget, taken ? share : 0);
            engineStatus = get_sensor_fingerprint(pointers.data(), static_cast<int>(pointers.size()), &record,
                                                  &fileName.text, L"", true, &status.text, progress);
        } catch (...) {
            release_fingerprint(&record);
            return failed(Error::Fatal, QStringLiteral("the engine threw"));
        }
        const Error code = toResultCode(engineStatus);
        if (code != Error::Success) {
            release_fingerprint(&record);
            // The engine names the reference photo it could not use; one that opens is damaged.
            const QString photo = leafText(engineJson(status.text).object().value(QStringLiteral("message")));
            QFile file(photo);
            const QString why = code == Error::BrokenImage && !photo.isEmpty() && file.open(QIODevice::ReadOnly)
                                    ? QStringLiteral("the photo %1 is damaged").arg(photo)
                                    : qutils::CErrorTable::instance()->text(code);
            return failed(code, QStringLiteral("%1 (engine status %2)").arg(why, QString::number(engineStatus)));
        }
        bool saved = false;
        QString why;
        try {
            const FingerprintProperties properties = readEngineMetadata(record, lensInfoOf(photos), &why);
            // A file without the photo size is one its own loader refuses: none is written.
            if (why.isEmpty())
                saved = save(properties, destination, record, &why);
        } catch (...) {
            QUTILS_LOG_CAUGHT();
            if (why.isEmpty())
                why = QStringLiteral("an unknown error");
        }
        release_fingerprint(&record);
        return saved ? Error::Success : failed(Error::CannotStoreFingerprint, why);
    } catch (const std::exception& e) {
        return failed(Error::Fatal, QString::fromLocal8Bit(e.what()));
    } catch (...) {
    }
    return failed(Error::Fatal, QStringLiteral("an unknown error"));
}

FingerprintProperties CFingerprint::readEngineMetadata(const fingerprint_binary_s& record, const QString& lensInfo,
                                                      QString* error)
{
    FingerprintProperties properties;
    properties.insert(InfoType::LensInfo, lensInfo);
    const auto failed = [&properties, error](const QString& why) {
        if (error)
            *error = why;
        return properties;
    };
    // Read in memory: nothing is written, so no temporary folder can fail it.
    SEngineText json;
    int status = QUORVEX_GENERAL_ERROR;
    try {
        status = get_metadata_sensor_fingerprint(&record, &json.text);
    } catch (...) {
        QUTILS_LOG(qutils::LevelError) << "reading the fingerprint's metadata threw";
    }
    if (status != QUORVEX_OK || !json.text)
        return failed(QStringLiteral("its properties could not be read (engine status %1)").arg(status));

    const QJsonObject object = engineJson(json.text).object();
    const QJsonArray nmse = object.value(QStringLiteral("nmse")).toArray();
    const int width = leafText(object.value(QStringLiteral("width"))).toInt(nullptr, 10);
    const int height = leafText(object.value(QStringLiteral("height"))).toInt(nullptr, 10);
    properties.insert(InfoType::Width, width);
    properties.insert(InfoType::Height, height);
    properties.insert(InfoType::TrainingImagesCount, nmse.size());
    properties.insert(InfoType::Manufacturer, leafText(object.value(QStringLiteral("make"))));
    properties.insert(InfoType::Model, leafText(object.value(QStringLiteral("model"))));
    properties.insert(InfoType::CreationDate, QDateTime::currentDateTime());
    properties.insert(InfoType::NMSE, nmse.isEmpty() ? 0.0 : nmse.last().toString().toDouble());
    if (width <= 0 || height <= 0)
        return failed(QStringLiteral("its properties give no photo size (%1 x %2)")
                          .arg(QString::number(width), QString::number(height)));
    return properties;
}

void CFingerprint::routeEngineLog()
{
    // The engine's levels: 0 errors, 1 warnings, 2 information, 3 to 7 its debug lines.
    const int level = qutils::CDebugLog::instance()->level();
    if (level < qutils::LevelError) {
        quorvex_set_log_sink(nullptr, nullptr, 0);
        return;
    }
    quorvex_set_log_sink(engineLogLine, nullptr, level >= qutils::LevelDebug ? 7 : level - qutils::LevelError);
}

QString CFingerprint::toEnginePath(const QString& path)
{
    if (path.isEmpty())
        return QString();
    if (!QFileInfo::exists(path)) {
        QUTILS_EMPTY_LINE();
        return path;
    }
    QString result = QDir::toNativeSeparators(path);
    if (result.size() > 250)
        qutils::toShortPathName(result);
    if (result.size() > 260)
        QUTILS_EMPTY_LINE();
    return result;
}

QJsonObject CFingerprint::parseMatchImage(const wchar_t* json)
{
    const QJsonArray sensors = engineJson(json).object().value(QStringLiteral("sensors")).toArray();
    if (sensors.isEmpty())
        return QJsonObject();
    const QJsonArray images = sensors.first().toObject().value(QStringLiteral("images")).toArray();
    if (images.isEmpty())
        return QJsonObject();
    return images.first().toObject();
}

QJsonObject CFingerprint::parseMatchResult(const wchar_t* json)
{
    return parseMatchImage(json).value(QStringLiteral("result")).toObject();
}

Error CFingerprint::toResultCode(int status)
{
    switch (status) {
    case QUORVEX_OK:
        return Error::Success;
    case QUORVEX_FILE_ERROR: case EngineStatusImageError: case QUORVEX_CREATE_FOLDER_ERROR: case QUORVEX_JPEG_FORMAT_ERROR:
        return Error::BrokenImage;
    case QUORVEX_FILE_WRITE_ERROR:
        return Error::CannotStoreFingerprint;
    case EngineStatusFingerprintError:
        return Error::CannotOpenFingerprint;
    case EngineStatusUnsupportedFormat:
        return Error::NotSupportedFormat;
    case QUORVEX_VARIOUS_RESOLUTIONS_ERROR:
        return Error::VariousResolution;
    case QUORVEX_MAKE_MODEL_ERROR:
        return Error::InconsistentMetadata;
    case QUORVEX_SMALL_RESOLUTION_ERROR:
        return Error::SmallResolution;
    case EngineStatusLargeResolution:
        return Error::LargeResolution;
    case EngineStatusTooDark:
        return Error::TooDarkForTrain;
    case QUORVEX_NOISY_IMAGE_ERROR:
        return Error::NoisyTrainImage;
    case QUORVEX_CONSTANT_AREAS_ERROR:
        return Error::TooMuchConstantColorAreas;
    case QUORVEX_ENCRYPTION_ERROR: case QUORVEX_PROCESS_START_ERROR: case QUORVEX_PROCESS_EXIT_ERROR:
    case QUORVEX_MEMORY_ERROR: case QUORVEX_GENERAL_ERROR:
        return Error::Fatal;
    default:
        break;
    }
    // Failures the engine's interface reserves beyond its header: fatal, but expected.
    for (const int known : OtherFatalEngineStatuses) {
        if (status == known)
            return Error::Fatal;
    }
    QUTILS_EMPTY_LINE();
    return Error::Fatal;
}
