#include <tessaloc/generatortask.h>

#include <tessaloc/settings.h>

#include <qutils/appinfo.h>
#include <qutils/debuglog.h>
#include <qutils/exception.h>
#include <qutils/filenames.h>
#include <qutils/fileutils.h>
#include <qutils/htmltopdftask.h>
#include <qutils/inputfile.h>
#include <qutils/picturedecode.h>
#include <qutils/savefile.h>
#include <qutils/temporaryfiles.h>

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kPictureQuality = 85;
constexpr int kPollMs = 50;   // how soon the export notices a cancel and reports progress

// The report document could not be written in full: a report must never come from a cut one.
struct SDocumentNotWritten
{
    QString why;
};

// Writes all bytes and flushes them; false on any short write or error, a full disk included.
bool writeAll(QFileDevice& file, const QByteArray& bytes)
{
    return file.write(bytes) == bytes.size() && file.flush() && file.error() == QFileDevice::NoError;
}

// Copies the file's bytes into `target` a block at a time; false on any read or write error.
bool copyInto(QFile& source, QFileDevice& target)
{
    constexpr qint64 kBlock = qint64(1) << 20;
    qint64 copied = 0;
    for (;;) {
        const QByteArray block = source.read(kBlock);
        if (source.error() != QFileDevice::NoError)
            return false;
        if (block.isEmpty())
            break;
        if (target.write(block) != block.size())
            return false;
        copied += block.size();
    }
    return copied > 0 && target.error() == QFileDevice::NoError;
}

QImage withoutAlpha(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return image;
    // JPEG has no transparency: what was see-through is shown on the page's white.
    QImage opaque(image.size(), QImage::Format_RGB32);
    opaque.fill(Qt::white);
    QPainter painter(&opaque);
    painter.drawImage(0, 0, image);
    painter.end();
    return opaque;
}

} // namespace

std::shared_ptr<qutils::CTask> CGeneratorTask::generate(const QList<QFileInfo>& photos, int filter,
                                                        const QMap<QString, SAnalysisResult>& results,
                                                        const QFileInfo& destination,
                                                        const FingerprintProperties& properties)
{
    return create(photos, filter, results, destination, properties);
}

std::shared_ptr<CGeneratorTask> CGeneratorTask::create(const QList<QFileInfo>& photos, int filter,
                                                       const QMap<QString, SAnalysisResult>& results,
                                                       const QFileInfo& destination,
                                                       const FingerprintProperties& properties)
{
    return std::shared_ptr<CGeneratorTask>(new CGeneratorTask(photos, filter, results, destination, properties),
        qutils::CLaterDeleter<CGeneratorTask>());
}

CGeneratorTask::CGeneratorTask(const QList<QFileInfo>& photos, int filter, const QMap<QString, SAnalysisResult>& results,
                               const QFileInfo& destination, const FingerprintProperties& properties)
    : m_filter(filter),
      m_results(results),
      m_destination(destination),
      m_properties(properties)
{
    // A photo without a result was never analysed (the run was cancelled before it): it has
    // nothing to report.
    for (const QFileInfo& photo : photos) {
        if (results.contains(qutils::absolutePathAsWritten(photo.filePath())))
            m_photos.append(photo);
    }
    CSettings* settings = CSettings::instance();
    m_photosFolder = qutils::absolutePathAsWritten(settings->lastAnalyzePath().path());
    m_fingerprintFile = qutils::absolutePathAsWritten(settings->lastRecognizer().filePath());
}

CGeneratorTask::~CGeneratorTask() = default;

void CGeneratorTask::waitForRemovals()
{
    qutils::CFolderRemovals::instance().wait();
}

QString CGeneratorTask::failureText(int code)
{
    switch (code) {
    case qutils::CException::CannotStore: return tr("Report of this name cannot be stored into selected location.");
    case qutils::CException::CannotStart:
        return tr("Some of the application files are missing. Please reinstall the application.");
    case qutils::CException::Cancelled: return tr("Report generation has been cancelled.");
    default: return tr("The report cannot be created.");
    }
}

void CGeneratorTask::setResult(bool success, const QString& message)
{
    std::lock_guard<std::mutex> locker(m_outcomeLock);
    m_outcome = {success, message};
}

CGeneratorTask::SOutcome CGeneratorTask::outcome() const
{
    std::lock_guard<std::mutex> locker(m_outcomeLock);
    return m_outcome;
}

void CGeneratorTask::run()
{
    // The user reads the outcome's text; the log keeps which report it was and why it failed.
    const QString destination = qutils::absolutePathAsWritten(m_destination.filePath());
    const auto notCreated = [&destination](const QString& why) {
        QUTILS_LOG(qutils::LevelError) << QStringLiteral("Report %1 was not created: %2").arg(destination, why);
    };
    setProgressRange(0, m_photos.size() + 100);
    QDir folder;
    try {
        folder = qutils::CTemporaryFileGenerator::createFolder(m_temporaryRoot);
    } catch (const qutils::CException& e) {
        notCreated(QStringLiteral("no temporary folder could be made (%1)").arg(e.message()));
        setResult(false, tr("Failed to create temporary folder."));
        return;
    } catch (...) {
        notCreated(QStringLiteral("no temporary folder could be made"));
        setResult(false, tr("Failed to create temporary folder."));
        return;
    }
    // Pictures, document and the converter's output all live in the folder; it goes however
    // the run ends. Removing the pictures of a large report takes seconds on a busy disk (about
    // 18 s for 12,000 photos), which the user would wait for before the report is announced: the
    // folder goes on a thread of its own.
    struct SFolderRemover
    {
        QDir folder;
        ~SFolderRemover() { qutils::CFolderRemovals::instance().remove(folder); }
    } remover{folder};

    try {
        generateReport(folder);
        setResult(true, QString());
    } catch (const qutils::CException& e) {
        if (e.code() == qutils::CException::Cancelled)
            QUTILS_LOG(qutils::LevelInfo) << QStringLiteral("Report %1 was cancelled").arg(destination);
        else if (e.code() == qutils::CException::CannotStart)
            notCreated(QStringLiteral("the PDF converter cannot be started (%1)").arg(e.message()));
        else
            notCreated(e.message());
        setResult(false, failureText(e.code()));
    } catch (const SDocumentNotWritten& e) {
        notCreated(QStringLiteral("its document could not be written in full (%1)").arg(e.why));
        setResult(false, tr("The report cannot be created!"));
    } catch (const std::exception& e) {
        notCreated(QString::fromLocal8Bit(e.what()));
        setResult(false, failureText(qutils::CException::InternalError));
    } catch (...) {
        notCreated(QStringLiteral("an unknown error"));
        setResult(false, failureText(qutils::CException::InternalError));
    }
}

void CGeneratorTask::generateReport(const QDir& folder)
{
    const qint64 n = m_photos.size();

    // Opened first, so a destination that cannot be written is known before any work; the
    // existing file is replaced only by the commit at the very end.
    QSaveFile destination(qutils::absolutePathAsWritten(m_destination.filePath()));
    if (!destination.open(QIODevice::WriteOnly))
        QUTILS_THROW(QStringLiteral("Cannot store pdf: %1").arg(destination.errorString()), qutils::CException::CannotStore);

    if (!exportPhotos(folder))
        QUTILS_THROW(QStringLiteral("Cancelled by user"), qutils::CException::Cancelled);

    const QString html = createHtml();
    QFile document(folder.filePath(QStringLiteral("report.html")));
    if (!document.open(QIODevice::WriteOnly))
        throw SDocumentNotWritten{document.errorString()};
    const bool written = writeAll(document, html.toUtf8());
    // The write's own error; closing may replace it.
    const QString writeError = document.errorString();
    document.close();
    if (!written || document.error() != QFileDevice::NoError)
        throw SDocumentNotWritten{written ? document.errorString() : writeError};

    const QFileInfo pdf(folder.filePath(QStringLiteral("report.pdf")));
    std::shared_ptr<qutils::CHtmlToPdfTask> converter = qutils::CHtmlToPdfTask::create(QFileInfo(document.fileName()), pdf);
    if (!m_converterPath.isEmpty())
        converter->setConverterPath(m_converterPath);
    converter->setFooterText(0, CReportLayout::title());
    converter->setFooterText(2, tr("Page %1 of %2").arg(QStringLiteral("[page]"), QStringLiteral("[topage]")));
    runSubTaskInRange(converter, n, n + 100);

    QFile converted(pdf.absoluteFilePath());
    if (!converted.open(QIODevice::ReadOnly) || converted.size() <= 0)
        QUTILS_THROW(QStringLiteral("The converter wrote no report"), qutils::CException::GeneralFailure);
    if (isCancelled())
        QUTILS_THROW(QStringLiteral("Cancelled by user"), qutils::CException::Cancelled);
    // A block at a time: the PDF of thousands of photos is hundreds of megabytes.
    if (!copyInto(converted, destination)) {
        if (converted.error() != QFileDevice::NoError)
            QUTILS_THROW(QStringLiteral("The converter's report cannot be read: %1").arg(converted.errorString()),
                         qutils::CException::GeneralFailure);
        QUTILS_THROW(QStringLiteral("Cannot store pdf: %1").arg(destination.errorString()), qutils::CException::CannotStore);
    }
    QString why;
    if (!qutils::commitWhole(destination, &why))
        QUTILS_THROW(QStringLiteral("Cannot store pdf: %1").arg(why), qutils::CException::CannotStore);
}

bool CGeneratorTask::exportPhoto(const QFileInfo& photo, const QFileInfo& picture, CReportLayout::SPhoto& row,
                                 const std::atomic<bool>* abort)
{
    // The file the kernel opens under the path; a cleaned form may name another.
    row.path = qutils::absolutePathAsWritten(photo.filePath());
    row.picture.clear();
    row.exifRead = false;
    row.exif.clear();

    try {
        EXIFMetadataMap properties;
        if (qutils::CFileUtils::instance()->readExifMetadata(photo, properties)) {
            row.exif = qutils::CFileUtils::instance()->formatExifMetadata(properties);
            row.exifRead = true;
        }
    } catch (...) {
        // The row shows what was gathered; the picture does not depend on it.
        qutils::logCurrentException(__FILE__, __LINE__);
    }

    // The decoder scales while it decodes where it can (a JPEG by 1/8 to 8/8, an RGB PNG row by
    // row); formats it cannot (BMP, TIFF) are decoded whole, so every decode waits for its share
    // of the process's budget, and a photo beyond the whole budget gets no picture. The file is
    // read, not mapped: none of its pages stay resident beside the pixels.
    qutils::CUnmappedFile input(row.path, abort);
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input);
    reader.setAutoTransform(false);
    const QSize box(kPictureSize, kPictureSize);
    const QSize full = reader.size();
    // The orientation the file records, a TIFF's tag as well as a JPEG's EXIF entry: the picture
    // is turned as its thumbnail is.
    const QImageIOHandler::Transformations recorded = reader.transformation();
    QSize scaled;
    if (full.isValid() && (full.width() > box.width() || full.height() > box.height()))
        scaled = full.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    QImage image =
        qutils::readPictureWithinBudget(reader, scaled, qutils::CMemoryBudget::pictureDecodes().capacity(), abort);
    if (image.isNull())
        return false;
    if (image.width() > box.width() || image.height() > box.height())
        image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image = qutils::uprightAsRecorded(image, recorded);
    image = withoutAlpha(image);

    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(kPictureQuality);
    if (!writer.write(image))
        return false;
    buffer.close();

    QFile file(picture.absoluteFilePath());
    const bool written = file.open(QIODevice::WriteOnly) && writeAll(file, encoded);
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        file.remove();
        return false;
    }
    row.picture = picture.absoluteFilePath();
    return true;
}

bool CGeneratorTask::exportPhotos(const QDir& folder)
{
    const int n = m_photos.size();
    m_exportedPhotos.clear();
    for (int i = 0; i < n; ++i)
        m_exportedPhotos.append(QFileInfo(folder.filePath(QStringLiteral("%1.jpg").arg(i))));
    m_rows = QVector<CReportLayout::SPhoto>(n);

    // Plain threads rather than a Qt pool: their start and join order the hand-over of the
    // rows for the thread sanitizer too.
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::atomic<bool> stop{false};   // the cancel, for pictures waiting for their share of memory
    std::atomic<int> finishedWorkers{0};
    std::mutex lock;
    std::condition_variable workerEnded;
    CReportLayout::SPhoto* rows = m_rows.data();
    auto work = [&] {
        for (int i = next.fetch_add(1); i < n && !isCancelled(); i = next.fetch_add(1)) {
            try {
                exportPhoto(m_photos.at(i), m_exportedPhotos.at(i), rows[i], &stop);
            } catch (...) {
                // One photo never stops the report; its row shows no picture.
                qutils::logCurrentException(__FILE__, __LINE__);
            }
            done.fetch_add(1, std::memory_order_relaxed);
        }
        std::lock_guard<std::mutex> locker(lock);
        finishedWorkers.fetch_add(1);
        workerEnded.notify_all();
    };

    std::vector<std::thread> workers;
    // A progress receiver may throw: the workers still end before their state goes.
    struct SJoinAll
    {
        std::vector<std::thread>& threads;
        ~SJoinAll()
        {
            for (std::thread& thread : threads)
                if (thread.joinable())
                    thread.join();
        }
    } joinAll{workers};
    const int wanted = std::min(qutils::CMemoryBudget::decodingThreads(), std::max(1, n));
    try {
        for (int t = 0; t < wanted; ++t)
            workers.emplace_back(work);
    } catch (...) {
        // Fewer threads only make the export slower.
        qutils::logCurrentException(__FILE__, __LINE__);
    }
    if (workers.empty())
        work();
    const int started = std::max<int>(1, int(workers.size()));

    int reported = -1;
    for (bool finished = false; !finished;) {
        {
            std::unique_lock<std::mutex> locker(lock);
            finished = workerEnded.wait_for(locker, std::chrono::milliseconds(kPollMs),
                                            [&] { return finishedWorkers.load() >= started; });
        }
        if (isCancelled())
            stop = true;
        const int now = done.load(std::memory_order_relaxed);
        if (now != reported) {
            reported = now;
            setProgressPos(now);
        }
    }
    return !isCancelled();
}

QString CGeneratorTask::createHtml() const
{
    CReportLayout::SInput input;
    input.versionText = qutils::CAppInfo::instance()->fullVersionText();
    input.generated = QDateTime::currentDateTime();
    input.fingerprintFile = m_fingerprintFile;
    input.properties = m_properties;
    input.photosFolder = m_photosFolder;
    input.filter = m_filter;
    input.skipOtherCameras = m_skipOtherCameras;
    input.results = m_results;
    for (const CReportLayout::SPhoto& row : m_rows)
        input.photos.append(row);
    return CReportLayout::html(input);
}
