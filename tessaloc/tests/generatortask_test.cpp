// The report task run headless, with the real converter where the build has it and with the
// shared photos where they are present; every failure must leave the destination as it was and
// no temporary folder behind.
#include "testsupport.h"

#include <tessaloc/generatortask.h>
#include <tessaloc/imagemodel.h>
#include <tessaloc/imagesearchtask.h>
#include <tessaloc/multiplethreadanalyzer.h>
#include <tessaloc/settings.h>

#include <qutils/debuglog.h>
#include <qutils/picturedecode.h>

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <iostream>
#include <stdexcept>

namespace {

using testsupport::analysisResult;
typedef CGeneratorTask::SAnalysisResult SAnalysisResult;

const QString Converter = QStringLiteral(TESSALOC_BINARY_DIR "/bin/HtmlToPdf");
const QByteArray OldReport("%PDF-1.4 the report the user already had\n");

bool haveConverter()
{
    return QFileInfo(Converter).isExecutable();
}

bool haveTool(const char* name)
{
    return !QStandardPaths::findExecutable(QLatin1String(name)).isEmpty();
}

// Standard output of a poppler tool; empty when it fails.
QString runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The text in the order it was drawn: a cell's text comes whole, even when it wraps.
QString pdfText(const QString& pdf, int page = 0)
{
    QStringList arguments{QStringLiteral("-raw")};
    if (page > 0)
        arguments << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
    return runTool(QStringLiteral("pdftotext"), arguments << pdf << QStringLiteral("-"));
}

int pdfPages(const QString& pdf)
{
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(runTool(QStringLiteral("pdfinfo"), {pdf}));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// A picture with something on it, so its encoded form is not trivially small.
bool makePhoto(const QString& path, const QSize& size, const char* format, bool alpha = false)
{
    QImage image(size, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(alpha ? Qt::transparent : Qt::white);
    QPainter painter(&image);
    painter.setBrush(QColor(30, 90, 160));
    painter.drawEllipse(QRect(QPoint(0, 0), size).adjusted(size.width() / 8, size.height() / 8, -size.width() / 8, -size.height() / 8));
    painter.end();
    return image.save(path, format);
}

// Qt reads GIF but cannot write it: one white pixel, written out.
bool makeGif(const QString& path)
{
    static const char gif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
                              "!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;";
    return testsupport::writeFile(path, QByteArray(gif, sizeof(gif) - 1));
}

struct SOutcome
{
    bool success = true;   // read from the task: starts true so that "not read" shows
    QString message = QStringLiteral("(not read)");
    std::pair<qint64, qint64> range{-1, -1};
    std::vector<qint64> positions;
};

class GeneratorTask : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(path("tmp")));
        ASSERT_TRUE(QDir().mkpath(path("out")));
        ASSERT_TRUE(QDir().mkpath(path("photos")));
        m_destination = path("out/report.pdf");
        CSettings::instance()->setLastAnalyzePath(QDir(path("photos")));
        CSettings::instance()->setLastRecognizer(QFileInfo(path("device0.fnp")));
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Three small photos of our own, each with a result.
    void makeOwnPhotos()
    {
        ASSERT_TRUE(makePhoto(path("photos/wide.png"), QSize(640, 480), "png", true));
        ASSERT_TRUE(makePhoto(path("photos/no suffix"), QSize(200, 400), "jpg"));
        ASSERT_TRUE(makeGif(path("photos/anim.gif")));
        m_photos = {QFileInfo(path("photos/wide.png")), QFileInfo(path("photos/no suffix")), QFileInfo(path("photos/anim.gif"))};
        m_results.insert(m_photos.at(0).absoluteFilePath(), analysisResult(true, 0.9995, 0.05, Error::Success));
        m_results.insert(m_photos.at(1).absoluteFilePath(), analysisResult(false, 0.2, 0.001, Error::Success));
        m_results.insert(m_photos.at(2).absoluteFilePath(), analysisResult(false, 0, 0, Error::BrokenImage));
    }

    std::shared_ptr<CGeneratorTask> task(int filter = 0)
    {
        auto t = CGeneratorTask::create(m_photos, filter, m_results, QFileInfo(m_destination), m_properties);
        t->setTemporaryRoot(path("tmp"));
        t->setConverterPath(Converter);
        return t;
    }

    // Runs the task on this thread; hooks see the progress as it is reported.
    static void execute(const std::shared_ptr<CGeneratorTask>& t, SOutcome& outcome,
                        std::function<void(qint64)> onPosition = nullptr, std::function<void()> onRange = nullptr)
    {
        QObject::connect(t.get(), &qutils::CTask::progressRange, t.get(), [&outcome, onRange](qint64 a, qint64 b) {
            outcome.range = {a, b};
            if (onRange)
                onRange();
        }, Qt::DirectConnection);
        QObject::connect(t.get(), &qutils::CTask::progressPos, t.get(), [&outcome, onPosition](qint64 p) {
            outcome.positions.push_back(p);
            if (onPosition)
                onPosition(p);
        }, Qt::DirectConnection);
        t->execute();
        EXPECT_FALSE(t->hasFailed()) << "the outcome is reported through the task's flag and text, not thrown";
        outcome.success = t->outcome().success;
        outcome.message = t->outcome().message;
    }

    QStringList temporaryLeftovers() const
    {
        CGeneratorTask::waitForRemovals();
        return QDir(path("tmp")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir m_dir;
    QString m_destination;
    QList<QFileInfo> m_photos;
    QMap<QString, SAnalysisResult> m_results;
    FingerprintProperties m_properties;
};

// ---------------------------------------------------------------------------------------------
// Pictures

TEST_F(GeneratorTask, PictureIsSmallUprightJpegWhateverThePhoto)
{
    ASSERT_TRUE(makePhoto(path("photos/wide.png"), QSize(640, 480), "png", true));
    ASSERT_TRUE(makePhoto(path("photos/tiny.png"), QSize(50, 40), "png"));
    ASSERT_TRUE(makePhoto(path("photos/no suffix"), QSize(200, 400), "jpg"));
    ASSERT_TRUE(makeGif(path("photos/anim.gif")));
    ASSERT_TRUE(testsupport::writeFile(path("photos/fake.jpg"), "not a picture at all"));

    struct SCase
    {
        QString photo;
        bool made;
        QSize size;       // of the picture
        bool exifRead;
    };
    std::vector<SCase> cases{
        {path("photos/wide.png"), true, QSize(300, 225), true},
        {path("photos/tiny.png"), true, QSize(50, 40), true},   // never enlarged
        {path("photos/no suffix"), true, QSize(150, 300), true},
        {path("photos/anim.gif"), true, QSize(1, 1), true},
        {path("photos/fake.jpg"), false, QSize(), false},
    };
    const QFileInfoList flat = testsupport::flatFields(0);
    if (!flat.isEmpty()) {
        // 3008 x 2000 stored, turned a quarter by its EXIF orientation.
        cases.push_back({flat.at(0).absoluteFilePath(), true, QSize(199, 300), true});
    }

    for (size_t i = 0; i < cases.size(); ++i) {
        const SCase& c = cases[i];
        const QString picture = path(QStringLiteral("%1.jpg").arg(i));
        CReportLayout::SPhoto row;
        EXPECT_EQ(CGeneratorTask::exportPhoto(QFileInfo(c.photo), QFileInfo(picture), row), c.made) << c.photo.toStdString();
        EXPECT_EQ(row.path, c.photo);
        EXPECT_EQ(row.exifRead, c.exifRead) << c.photo.toStdString();
        if (!c.made) {
            EXPECT_TRUE(row.picture.isEmpty());
            EXPECT_FALSE(QFile::exists(picture)) << "no partial picture";
            continue;
        }
        EXPECT_EQ(row.picture, picture);
        QImageReader reader(picture);
        EXPECT_EQ(reader.format(), QByteArray("jpeg")) << c.photo.toStdString();
        EXPECT_EQ(reader.size(), c.size) << c.photo.toStdString();
    }
    if (!flat.isEmpty()) {
        CReportLayout::SPhoto row;
        ASSERT_TRUE(CGeneratorTask::exportPhoto(flat.at(0), QFileInfo(path("nikon.jpg")), row));
        EXPECT_EQ(row.exif.value(EXIFMetadataProperty::CameraModel), QStringLiteral("NIKON D70"));
    } else {
        std::cout << "[ SKIPPED  ] the shared photos are missing: the turned picture was not checked\n";
    }
}

// A TIFF records its orientation in a tag of its own: its report picture is turned upright as its
// thumbnail is.
TEST_F(GeneratorTask, TiffPicturesAreTurnedUprightAsTheirThumbnailsAre)
{
    const struct
    {
        QImageIOHandler::Transformations orientation;
        QSize size;
        const char* redQuarter;  // where the stored top-left quarter shows
    } cases[] = {
        {QImageIOHandler::TransformationNone, QSize(300, 150), "top left"},
        {QImageIOHandler::TransformationRotate90, QSize(150, 300), "top right"},
        {QImageIOHandler::TransformationRotate180, QSize(300, 150), "bottom right"},
        {QImageIOHandler::TransformationRotate270, QSize(150, 300), "bottom left"},
        {QImageIOHandler::TransformationMirror, QSize(300, 150), "top right"},
    };
    auto redQuarter = [](const QImage& image) {
        const char* names[] = {"top left", "top right", "bottom left", "bottom right"};
        QString found;
        for (int i = 0; i < 4; ++i) {
            const QRgb c = image.pixel(image.width() * (1 + 2 * (i % 2)) / 4, image.height() * (1 + 2 * (i / 2)) / 4);
            if (qRed(c) > 200 && qGreen(c) < 80 && qBlue(c) < 80)
                found += QLatin1String(names[i]);
        }
        return found;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redQuarter);
        QImage stored(640, 320, QImage::Format_RGB32);
        stored.fill(Qt::white);
        QPainter(&stored).fillRect(0, 0, 320, 160, Qt::red);
        const QString photo = path("photos/turned.tif");
        QImageWriter writer(photo, "tiff");
        writer.setTransformation(c.orientation);
        ASSERT_TRUE(writer.write(stored));
        ASSERT_EQ(QImageReader(photo).transformation(), c.orientation) << "the fixture records it";

        CReportLayout::SPhoto row;
        const QString picture = path("turned.jpg");
        ASSERT_TRUE(CGeneratorTask::exportPhoto(QFileInfo(photo), QFileInfo(picture), row));
        const QImage made(picture);
        EXPECT_EQ(made.size(), c.size);
        EXPECT_EQ(redQuarter(made), QString::fromLatin1(c.redQuarter));

        const std::atomic<bool> abort{false};
        const QImage thumbnail = CImageModel::readPicture(photo, QSize(300, 300), abort);
        ASSERT_FALSE(thumbnail.isNull());
        EXPECT_EQ(thumbnail.size(), made.size());
        EXPECT_EQ(redQuarter(thumbnail), redQuarter(made));
    }
}

TEST_F(GeneratorTask, NeverAnalysedPhotosAreLeftOutAndPicturesAreNamedByIndex)
{
    makeOwnPhotos();
    // Two photos the analysis never reached (cancelled): no result.
    ASSERT_TRUE(makePhoto(path("photos/waiting.png"), QSize(64, 64), "png"));
    m_photos.insert(1, QFileInfo(path("photos/waiting.png")));
    m_photos.append(QFileInfo(path("photos/missing.png")));

    SOutcome outcome;
    auto t = task();
    t->setConverterPath(path("no converter here"));
    execute(t, outcome);

    EXPECT_EQ(t->photos(), (QList<QFileInfo>{QFileInfo(path("photos/wide.png")), QFileInfo(path("photos/no suffix")),
                                             QFileInfo(path("photos/anim.gif"))}));
    QStringList names;
    for (const QFileInfo& picture : t->exportedPhotos())
        names << picture.fileName();
    EXPECT_EQ(names, (QStringList{QStringLiteral("0.jpg"), QStringLiteral("1.jpg"), QStringLiteral("2.jpg")}));
    EXPECT_EQ(outcome.range, (std::pair<qint64, qint64>(0, 103)));
    ASSERT_FALSE(outcome.positions.empty());
    EXPECT_EQ(outcome.positions.back(), 3);
}

// ---------------------------------------------------------------------------------------------
// Failures: the user's text, never success, the old PDF untouched, no temporary folder left

// What a failure case changes before the task is made.
struct SSetup
{
    QString converter;        // empty: the built converter
    QString temporaryRoot;    // empty: the fixture's
    std::function<void(CGeneratorTask&)> onRange;
    std::function<void(CGeneratorTask&, qint64)> onPosition;
};

class GeneratorTaskFailure;

struct SFailure
{
    const char* name;
    const char* message;
    const char* logged;   // the end of the report's line in the log
    bool needsConverter;
    bool limitFileSize;
    std::function<void(GeneratorTaskFailure&, SSetup&)> prepare;
};

void PrintTo(const SFailure& failure, std::ostream* out)
{
    *out << failure.name;
}

class GeneratorTaskFailure : public GeneratorTask, public ::testing::WithParamInterface<SFailure>
{
public:
    using GeneratorTask::path;
    QString& destination() { return m_destination; }
    FingerprintProperties& properties() { return m_properties; }
};

TEST_P(GeneratorTaskFailure, FailsWithItsTextAndLeavesNothingBehind)
{
    const SFailure& c = GetParam();
    if (c.needsConverter && !haveConverter())
        GTEST_SKIP() << "the converter was not built (no QtWebKit)";
    makeOwnPhotos();
    ASSERT_TRUE(testsupport::writeFile(m_destination, OldReport));

    SSetup setup;
    c.prepare(*this, setup);
    SOutcome outcome;
    const std::shared_ptr<CGeneratorTask> t = task();
    if (!setup.converter.isEmpty())
        t->setConverterPath(setup.converter);
    if (!setup.temporaryRoot.isEmpty())
        t->setTemporaryRoot(setup.temporaryRoot);
    CGeneratorTask* raw = t.get();
    std::function<void()> onRange;
    std::function<void(qint64)> onPosition;
    if (setup.onRange)
        onRange = [raw, &setup] { setup.onRange(*raw); };
    if (setup.onPosition)
        onPosition = [raw, &setup](qint64 pos) { setup.onPosition(*raw, pos); };

    rlimit old{};
    void (*previous)(int) = SIG_DFL;
    if (c.limitFileSize) {
        // The pictures fit under this limit, the document does not.
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = old;
        limited.rlim_cur = 256 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    testsupport::LogCapture log;
    qutils::CDebugLog::instance()->setLevel(qutils::LevelInfo);
    execute(t, outcome, onPosition, onRange);
    if (c.limitFileSize) {
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
    }

    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.message, QString::fromUtf8(c.message));
    // One line of the log says which report and why.
    const QStringList lines = log.lines().filter(QStringLiteral("Report %1 ").arg(m_destination));
    ASSERT_EQ(lines.size(), 1) << log.text().toStdString();
    EXPECT_TRUE(lines.at(0).contains(QStringLiteral("Report %1 %2").arg(m_destination, QString::fromUtf8(c.logged))))
        << lines.at(0).toStdString();
    EXPECT_EQ(testsupport::readAll(path("out/report.pdf")), OldReport);
    EXPECT_EQ(QDir(path("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("report.pdf")})
        << "nothing else appears beside the report";
    EXPECT_TRUE(temporaryLeftovers().isEmpty()) << temporaryLeftovers().join(',').toStdString();
}

const SFailure Failures[] = {
    {"CancelBeforeThePicturesAreMade", "Report generation has been cancelled.", "was cancelled", false, false,
     [](GeneratorTaskFailure&, SSetup& s) { s.onRange = [](CGeneratorTask& t) { t.cancel(); }; }},
    {"CancelDuringThePictureExport", "Report generation has been cancelled.", "was cancelled", false, false,
     [](GeneratorTaskFailure&, SSetup& s) { s.onPosition = [](CGeneratorTask& t, qint64) { t.cancel(); }; }},
    {"CancelDuringTheConversion", "Report generation has been cancelled.", "was cancelled", true, false,
     [](GeneratorTaskFailure&, SSetup& s) {
         s.onPosition = [](CGeneratorTask& t, qint64 pos) {
             if (pos > 3)
                 t.cancel();
         };
     }},
    {"DestinationCannotBeWritten", "Report of this name cannot be stored into selected location.",
     "was not created: Cannot store pdf: ", false, false,
     [](GeneratorTaskFailure& f, SSetup&) {
         // A folder that is a file: refused to every user, root included.
         testsupport::writeFile(f.path("not a folder"), "x");
         f.destination() = f.path("not a folder/report.pdf");
     }},
    {"ConverterMissing", "Some of the application files are missing. Please reinstall the application.",
     "was not created: the PDF converter cannot be started (Missing application files)", false, false,
     [](GeneratorTaskFailure& f, SSetup& s) { s.converter = f.path("no converter here"); }},
    {"TemporaryFolderCannotBeMade", "Failed to create temporary folder.",
     "was not created: no temporary folder could be made (", false, false,
     [](GeneratorTaskFailure& f, SSetup& s) {
         testsupport::writeFile(f.path("not a folder"), "x");
         s.temporaryRoot = f.path("not a folder/tmp");
     }},
    {"TemporarySpaceFull", "The report cannot be created!",
     "was not created: its document could not be written in full (", false, true,
     [](GeneratorTaskFailure& f, SSetup&) { f.properties().insert(InfoType::Description, QString(1 << 20, QLatin1Char('d'))); }},
    {"ProgressReceiverThrowsAStandardException", "The report cannot be created.",
     "was not created: receiver failed", false, false,
     [](GeneratorTaskFailure&, SSetup& s) {
         s.onPosition = [](CGeneratorTask&, qint64) { throw std::runtime_error("receiver failed"); };
     }},
    {"ProgressReceiverThrowsSomethingElse", "The report cannot be created.",
     "was not created: an unknown error", false, false,
     [](GeneratorTaskFailure&, SSetup& s) { s.onPosition = [](CGeneratorTask&, qint64) { throw 42; }; }},
};

INSTANTIATE_TEST_SUITE_P(Report, GeneratorTaskFailure, ::testing::ValuesIn(Failures),
                         [](const ::testing::TestParamInfo<SFailure>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Success

TEST_F(GeneratorTask, ReplacesTheOldReportWithTheNewOne)
{
    if (!haveConverter())
        GTEST_SKIP() << "the converter was not built (no QtWebKit)";
    makeOwnPhotos();
    ASSERT_TRUE(makePhoto(path("photos/waiting.png"), QSize(64, 64), "png"));
    m_photos.append(QFileInfo(path("photos/waiting.png")));
    ASSERT_TRUE(testsupport::writeFile(m_destination, OldReport));

    SOutcome outcome;
    execute(task(), outcome);

    EXPECT_TRUE(outcome.success) << outcome.message.toStdString();
    EXPECT_TRUE(outcome.message.isEmpty());
    EXPECT_TRUE(testsupport::readAll(m_destination).startsWith("%PDF-"));
    EXPECT_TRUE(temporaryLeftovers().isEmpty()) << temporaryLeftovers().join(',').toStdString();
    EXPECT_EQ(QDir(path("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("report.pdf")});
    // One step per picture, then the conversion's hundred, never backwards.
    EXPECT_EQ(outcome.range, (std::pair<qint64, qint64>(0, 103)));
    ASSERT_FALSE(outcome.positions.empty());
    EXPECT_TRUE(std::is_sorted(outcome.positions.begin(), outcome.positions.end()));
    EXPECT_EQ(outcome.positions.back(), 103);

    if (!haveTool("pdftotext"))
        return;
    const QString text = pdfText(m_destination);
    EXPECT_TRUE(text.contains(QStringLiteral("wide.png")));
    EXPECT_TRUE(text.contains(QStringLiteral("no suffix")));
    EXPECT_TRUE(text.contains(QStringLiteral("anim.gif")));
    EXPECT_FALSE(text.contains(QStringLiteral("waiting.png"))) << "a photo never analysed has no row";
    EXPECT_FALSE(text.contains(QStringLiteral("Unknown error")));
}

TEST_F(GeneratorTask, OutsideTextsReachThePdfAsTheyAre)
{
    const QFileInfoList flat = testsupport::flatFields(0);
    if (flat.isEmpty())
        GTEST_SKIP() << "the shared photos are missing (" TESSALOC_TEST_DATA_DIR ")";
    if (!haveConverter() || !haveTool("pdftotext"))
        GTEST_SKIP() << "the converter or pdftotext is missing";

    // A copy whose name and EXIF model are markup; the model is patched in place, same length.
    QByteArray bytes = testsupport::readAll(flat.at(0).absoluteFilePath());
    const int at = bytes.indexOf(QByteArray("NIKON D70\0", 10));
    ASSERT_GT(at, 0);
    bytes.replace(at, 10, QByteArray("<i>X</i>\0\0", 10));
    const QString name = QStringLiteral("a&b <c>.JPG");
    ASSERT_TRUE(testsupport::writeFile(path("photos/") + name, bytes));

    m_photos = {QFileInfo(path("photos/") + name)};
    m_results.insert(m_photos.at(0).absoluteFilePath(), analysisResult(true, 0.9995, 0.05, Error::Success));
    m_properties.insert(InfoType::Description, QStringLiteral("<b>d</b> & %1"));
    m_properties.insert(InfoType::Model, QStringLiteral("NIKON D70"));

    SOutcome outcome;
    execute(task(), outcome);
    ASSERT_TRUE(outcome.success) << outcome.message.toStdString();
    const QString text = pdfText(m_destination);
    for (const QString& literal : {name, QStringLiteral("<i>X</i>"), QStringLiteral("<b>d</b> & %1")})
        EXPECT_TRUE(text.contains(literal)) << literal.toStdString() << "\n" << text.toStdString();
}

namespace {

// Resets the process's peak resident size, so that the peak of what follows can be read.
bool resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace

// The pictures are made on every processor, but a photo decoded whole (BMP, TIFF) waits for its
// share of the process's decode budget: with room for one such decode at a time, eight large
// BMPs are made one after another instead of all at once, and none is left out.
TEST_F(GeneratorTask, PhotosDecodedWholeWaitForTheirShareOfMemory)
{
    if (!haveConverter())
        GTEST_SKIP() << "the converter was not built (no QtWebKit)";
    if (!resetPeakMemory() || testsupport::statusBytes("VmHWM") < 0)
        GTEST_SKIP() << "the process's peak memory cannot be read";
    // 3000 x 3000 decodes into 36 MB.
    QImage big(3000, 3000, QImage::Format_RGB32);
    big.fill(QColor(40, 120, 200));
    ASSERT_TRUE(big.save(path("big.bmp")));
    big = QImage();
    for (int i = 0; i < 8; ++i) {
        const QString photo = path("photos/big%1.bmp").arg(i);
        ASSERT_TRUE(QFile::link(path("big.bmp"), photo));
        m_photos.append(QFileInfo(photo));
        m_results.insert(m_photos.last().absoluteFilePath(), analysisResult(false, 0.2, 0.001, Error::Success));
    }
    qutils::CMemoryBudget& budget = qutils::CMemoryBudget::pictureDecodes();
    const qint64 held = budget.capacity() - 48 * 1024 * 1024;
    ASSERT_TRUE(budget.acquire(held));

    SOutcome outcome;
    auto t = task();
    const qint64 before = testsupport::statusBytes("VmRSS");
    ASSERT_TRUE(resetPeakMemory());
    execute(t, outcome);
    const qint64 peak = testsupport::statusBytes("VmHWM") - before;
    budget.release(held);

    ASSERT_TRUE(outcome.success) << outcome.message.toStdString();
    EXPECT_EQ(t->exportedPhotos().size(), 8);
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps freed memory aside for a while: the peak tells nothing here.
    (void)peak;
#else
    // Eight at once would take some 300 MB.
    EXPECT_LT(peak, 120 * 1024 * 1024) << peak / 1024 / 1024 << " MB";
#endif
    if (haveTool("pdfimages")) {
        const QStringList images = runTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), m_destination})
                                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        EXPECT_EQ(images.size() - 2, 8) << "every photo has its picture";
    }
}

// A photo table over several pages: every page of it starts with the table's header, and a long
// file name wraps at its separators or before its extension, never inside a part of it.
TEST_F(GeneratorTask, LongTableRepeatsItsHeaderAndLongNamesBreakAtSeparators)
{
    if (!haveConverter() || !haveTool("pdftotext") || !haveTool("pdfinfo"))
        GTEST_SKIP() << "the converter or the poppler tools are missing";
    const QString longName = QStringLiteral("DCIM_100NIKON_IMG_20230101_0000118184_FINAL_COPY_118184.JPG");
    for (int i = 0; i < 24; ++i) {
        const QString name = i == 5 ? longName : QStringLiteral("photo_%1.png").arg(i, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(makePhoto(path("photos/") + name, QSize(120, 90), i == 5 ? "jpg" : "png"));
        m_photos.append(QFileInfo(path("photos/") + name));
        m_results.insert(m_photos.last().absoluteFilePath(), analysisResult(false, 0.2, 0.001, Error::Success));
    }
    SOutcome outcome;
    execute(task(), outcome);
    ASSERT_TRUE(outcome.success) << outcome.message.toStdString();

    const int pages = pdfPages(m_destination);
    ASSERT_GE(pages, 3);
    int pagesWithRows = 0;
    for (int page = 1; page <= pages; ++page) {
        const QString text = pdfText(m_destination, page);
        if (!text.contains(QStringLiteral("photo_")) && !text.contains(QStringLiteral("DCIM_")))
            continue;
        ++pagesWithRows;
        EXPECT_TRUE(QRegularExpression(QStringLiteral("Photo\\s+Result\\s+EXIF")).match(text).hasMatch())
            << "page " << page << ":\n" << text.toStdString();
    }
    EXPECT_GE(pagesWithRows, 3);

    // The name with a line break allowed after each "_" and before ".JPG" only.
    QString pattern;
    for (const QChar c : longName) {
        if (c == QLatin1Char('.'))
            pattern += QStringLiteral("\\s?");
        pattern += QRegularExpression::escape(QString(c));
        if (c == QLatin1Char('_'))
            pattern += QStringLiteral("\\s?");
    }
    const QString text = pdfText(m_destination);
    EXPECT_TRUE(QRegularExpression(pattern).match(text).hasMatch()) << text.toStdString();
    EXPECT_FALSE(text.contains(longName)) << "the name is longer than its column: it wraps";
}

// Photos whose names hold backslashes, the learned camera's and the other's, are listed, analysed
// and reported as named; a decoy where a backslash would seem to lead is another, unreadable,
// photo of its own.
TEST_F(GeneratorTask, PhotosNamedWithBackslashesAreListedAnalysedAndReported)
{
    if (!testsupport::havePhotos())
        GTEST_SKIP() << "the shared photos are missing (" TESSALOC_TEST_DATA_DIR ")";
    if (!haveConverter() || !haveTool("pdftotext"))
        GTEST_SKIP() << "the converter or the poppler tools are missing";
    const QString fingerprintFile = testsupport::learnedFingerprintFile();
    ASSERT_FALSE(fingerprintFile.isEmpty());
    Error code;
    const CFingerprintPtr fingerprint = CFingerprint::load(QFileInfo(fingerprintFile), code);
    ASSERT_TRUE(fingerprint);

    const QDir photos(path("photos"));
    ASSERT_TRUE(photos.mkpath(QStringLiteral("back")));
    ASSERT_TRUE(photos.mkpath(QStringLiteral("a\\b")));
    const struct
    {
        const char* name;
        int device;       // whose flat field it is; -1: a decoy that is no photo
        bool matched;
    } cases[] = {
        {"back\\slash.jpg", 0, true},
        {"<script>alert(1)<\\script>.jpg", 1, false},
        {"\\lead.JPG", 0, true},
        {"a\\b/c\\d.jpg", 0, true},
        {"back/slash.jpg", -1, false},
    };
    QMap<QString, int> expected;  // the device by absolute path
    for (const auto& c : cases) {
        const QString photo = photos.filePath(QString::fromUtf8(c.name));
        if (c.device < 0)
            ASSERT_TRUE(testsupport::writeFile(photo, "decoy"));
        else
            ASSERT_TRUE(QFile::copy(testsupport::flatFields(c.device).at(9).absoluteFilePath(), photo)) << c.name;
        expected.insert(QFileInfo(photo).absoluteFilePath(), c.device);
    }

    // The listing.
    const bool withSubfolders = true;
    QFileInfoList listed;
    makeImageSearchTask(&photos, &listed, &withSubfolders)->execute();
    QStringList listedPaths;
    for (const QFileInfo& photo : listed)
        listedPaths << photo.absoluteFilePath();
    QStringList expectedPaths = expected.keys();
    listedPaths.sort();
    expectedPaths.sort();
    ASSERT_EQ(listedPaths, expectedPaths);

    // The engine.
    CMultipleThreadAnalyzer analyzer(listed, fingerprint, false);
    QEventLoop loop;
    QObject::connect(&analyzer, &CMultipleThreadAnalyzer::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(0, &analyzer, &CMultipleThreadAnalyzer::start);
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_EQ(analyzer.resultCount(), int(std::size(cases)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SAnalysisResult result = analyzer.result(QFileInfo(photos.filePath(QString::fromUtf8(c.name))).absoluteFilePath());
        EXPECT_EQ(int(result.code), c.device < 0 ? int(Error::BrokenImage) : int(Error::Success));
        EXPECT_EQ(result.matched, c.matched);
    }

    // The report.
    CSettings::instance()->setLastAnalyzePath(photos);
    CSettings::instance()->setLastRecognizer(QFileInfo(fingerprintFile));
    m_photos = listed;
    m_results = analyzer.results();
    m_properties = fingerprint->properties();
    SOutcome outcome;
    execute(task(), outcome);
    ASSERT_TRUE(outcome.success) << outcome.message.toStdString();
    const QString text = pdfText(m_destination);
    auto count = [&text](const char* label) {
        const QString words = QString::fromUtf8(label).replace(QLatin1Char(' '), QStringLiteral("\\s+"));
        const QRegularExpressionMatch m = QRegularExpression(words + QStringLiteral("\\s+(\\d+)")).match(text);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    // The decoy is counted apart: the lines add up to the five photos.
    EXPECT_EQ(count("Photos analyzed"), 4);
    EXPECT_EQ(count("Fingerprints not found"), 1);
    EXPECT_EQ(count("Photos that could not be analyzed"), 1);
    EXPECT_EQ(count("Fingerprints found with very high probability") + count("Fingerprints found with high probability")
                  + count("Fingerprints found with medium probability") + count("Fingerprints found with low probability"),
              3);
    for (const auto& c : cases) {
        // A long name may wrap after a separator.
        QString pattern;
        for (const QChar ch : QString::fromUtf8(c.name)) {
            pattern += QRegularExpression::escape(QString(ch));
            if (ch == QLatin1Char('\\') || ch == QLatin1Char('/') || ch == QLatin1Char('.'))
                pattern += QStringLiteral("\\s?");
        }
        EXPECT_TRUE(QRegularExpression(pattern).match(text).hasMatch()) << c.name << "\n" << text.toStdString();
    }
    EXPECT_EQ(text.count(QStringLiteral("File cannot be opened")), 1) << text.toStdString();
}

// The whole road: a fingerprint learned from five flat fields of device 0, all twenty analysed.
TEST_F(GeneratorTask, ReportOfARealAnalysis)
{
    if (!testsupport::havePhotos())
        GTEST_SKIP() << "the shared photos are missing (" TESSALOC_TEST_DATA_DIR ")";
    if (!haveConverter() || !haveTool("pdftotext") || !haveTool("pdfimages") || !haveTool("pdfinfo"))
        GTEST_SKIP() << "the converter or the poppler tools are missing";
    const QString fingerprintFile = testsupport::learnedFingerprintFile();
    ASSERT_FALSE(fingerprintFile.isEmpty());
    Error code;
    const CFingerprintPtr fingerprint = CFingerprint::load(QFileInfo(fingerprintFile), code);
    ASSERT_TRUE(fingerprint);

    const QList<QFileInfo> photos = testsupport::flatFields(0) + testsupport::flatFields(1);
    CMultipleThreadAnalyzer analyzer(photos, fingerprint, false);
    QEventLoop loop;
    QObject::connect(&analyzer, &CMultipleThreadAnalyzer::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(0, &analyzer, &CMultipleThreadAnalyzer::start);
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_EQ(analyzer.resultCount(), 20);

    // The folder as listed, as the photos' paths hold it.
    CSettings::instance()->setLastAnalyzePath(QDir(photos.at(0).path()));
    CSettings::instance()->setLastRecognizer(QFileInfo(fingerprintFile));
    m_photos = photos;
    m_results = analyzer.results();
    m_properties = fingerprint->properties();
    SOutcome outcome;
    execute(task(), outcome);
    ASSERT_TRUE(outcome.success) << outcome.message.toStdString();
    EXPECT_TRUE(temporaryLeftovers().isEmpty());

    const QString text = pdfText(m_destination);
    EXPECT_TRUE(text.contains(QStringLiteral("Tessaloc Report")));
    EXPECT_TRUE(text.contains(fingerprintFile));
    auto count = [&text](const char* label) {
        const QString words = QString::fromUtf8(label).replace(QLatin1Char(' '), QStringLiteral("\\s+"));
        const QRegularExpressionMatch m = QRegularExpression(words + QStringLiteral("\\s+(\\d+)")).match(text);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    EXPECT_EQ(count("Photos analyzed"), 20);
    EXPECT_EQ(count("Fingerprints not found"), 10);
    const int found = count("Fingerprints found with very high probability") + count("Fingerprints found with high probability")
                    + count("Fingerprints found with medium probability") + count("Fingerprints found with low probability");
    EXPECT_EQ(found, 10);
    for (const QFileInfo& photo : photos)
        EXPECT_TRUE(text.contains(photo.fileName())) << photo.fileName().toStdString();

    // Every photo's picture is in the PDF, and every page carries the footer.
    const QStringList images = runTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), m_destination})
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(images.size() - 2, 20) << images.join('\n').toStdString();   // two header lines
    const int pages = pdfPages(m_destination);
    ASSERT_GE(pages, 2);
    for (int page = 1; page <= pages; ++page) {
        const QString pageText = pdfText(m_destination, page);
        EXPECT_TRUE(pageText.contains(QStringLiteral("Page %1 of %2").arg(page).arg(pages))) << "page " << page;
        EXPECT_TRUE(pageText.contains(QStringLiteral("Tessaloc Report"))) << "page " << page;
    }
}

} // namespace
