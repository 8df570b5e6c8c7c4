#include "enginerecord.h"
#include "testsupport.h"

#include <tessaloc/fingerprint.h>

#include <qutils/debuglog.h>
#include <qutils/filenames.h>
#include <qutils/resultcodes.h>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::flatFields;
using testsupport::readAll;

// The probability the engine gives a correlation.
double bandOf(double correlation)
{
    if (correlation >= 0.016)
        return 0.999;
    if (correlation >= 0.014)
        return 0.995;
    if (correlation >= 0.013)
        return 0.99;
    if (correlation >= 0.01)
        return 0.95;
    return 0.0;
}

class LearnedFingerprint : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!testsupport::havePhotos())
            GTEST_SKIP() << "real photos not found under " TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg";
        m_file = testsupport::learnedFingerprintFile();
        ASSERT_FALSE(m_file.isEmpty()) << "learning from five flat fields failed";
        Error code;
        m_fingerprint = CFingerprint::load(QFileInfo(m_file), code);
        ASSERT_EQ(int(code), int(Error::Success));
    }

    // The learned record with other properties.
    std::shared_ptr<CFingerprint> withProperties(const std::function<void(FingerprintProperties&)>& change) const
    {
        FingerprintProperties properties = m_fingerprint->properties();
        change(properties);
        const fingerprint_binary_s b = m_fingerprint->binary();
        return std::make_shared<CFingerprint>(properties, QByteArray(reinterpret_cast<const char*>(b.data), b.size));
    }

    QString m_file;
    std::shared_ptr<CFingerprint> m_fingerprint;
    QTemporaryDir m_dir;
};

void expectLearnedFile(const QString& file, const QDateTime& notBefore)
{
    const QByteArray bytes = readAll(file);
    const testsupport::SFingerprintFileParts parts = testsupport::fingerprintFileParts(bytes);
    ASSERT_TRUE(parts.ok);
    EXPECT_EQ(parts.format, 2);
    EXPECT_TRUE(parts.atEnd) << "bytes after the record";
    EXPECT_EQ(bytes.size(), 8 + 4 + parts.json.size() + 4 + parts.record.size());
    EXPECT_FALSE(parts.record.contains("NIKON")) << "the record is stored enciphered";

    const QJsonObject object = QJsonDocument::fromJson(parts.json).object();
    // The nine properties and the digest of the file as stored.
    EXPECT_EQ(object.size(), 10);
    EXPECT_EQ(object.value(QLatin1String(CFingerprint::FileDigestKey)).toString().toLatin1(),
              testsupport::fileDigestOf(bytes));
    EXPECT_EQ(object.value("width").toString(), QStringLiteral("3008"));
    EXPECT_EQ(object.value("height").toString(), QStringLiteral("2000"));
    EXPECT_EQ(object.value("trainingimagescount").toString(), QStringLiteral("5"));
    EXPECT_EQ(object.value("manufacturer").toString(), QStringLiteral("NIKON CORPORATION"));
    EXPECT_EQ(object.value("model").toString(), QStringLiteral("NIKON D70"));
    EXPECT_GT(object.value("nmse").toString().toDouble(), 0.0);
    EXPECT_FALSE(object.value("lensinfo").toString().isEmpty());
    EXPECT_EQ(object.value("description").toString(), QString());
    const QDateTime created = QDateTime::fromString(object.value("creationdate").toString(), Qt::ISODate);
    ASSERT_TRUE(created.isValid());
    EXPECT_GE(created, notBefore.addSecs(-1));
    EXPECT_LE(created, QDateTime::currentDateTime());
}

TEST_F(LearnedFingerprint, FileHoldsPropertiesOfTheReferencePhotos)
{
    expectLearnedFile(m_file, QDateTime::currentDateTime().addSecs(-3600));
}

// The test-support program learns through the same road as the learn page.
TEST_F(LearnedFingerprint, LearnProgramWritesTheSameKindOfFile)
{
    const QDateTime start = QDateTime::currentDateTime();
    const QString file = m_dir.filePath(QStringLiteral("learned by program.fnp"));
    QStringList arguments{file};
    for (const QFileInfo& photo : flatFields(0).mid(0, 5))
        arguments << photo.absoluteFilePath();
    QProcess process;
    process.start(QStringLiteral(TESSALOC_LEARN_PROGRAM), arguments);
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(process.readAllStandardOutput(), QByteArray("success\n"));
    expectLearnedFile(file, start);
}

// The learner reads the new record's properties in memory: with a temporary folder that cannot
// be used (TMPDIR naming a file) it still writes a file with the photo size, which loads. Before,
// the properties came back empty, the file was written without its size, the learner reported
// success, and loading the file then failed.
TEST_F(LearnedFingerprint, LearningNeedsNoTemporaryFolder)
{
    const QString notAFolder = m_dir.filePath(QStringLiteral("a file"));
    ASSERT_TRUE(testsupport::writeFile(notAFolder, "not a folder"));
    const QString file = m_dir.filePath(QStringLiteral("learned without a temporary folder.fnp"));
    QStringList arguments{file};
    for (const QFileInfo& photo : flatFields(0).mid(0, 3))
        arguments << photo.absoluteFilePath();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), notAFolder);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TESSALOC_LEARN_PROGRAM), arguments);
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(process.readAllStandardOutput(), QByteArray("success\n"));

    Error code;
    const CFingerprintPtr learned = CFingerprint::load(QFileInfo(file), code);
    ASSERT_EQ(int(code), int(Error::Success));
    EXPECT_EQ(learned->properties().value(InfoType::Width).toInt(), 3008);
    EXPECT_EQ(learned->properties().value(InfoType::Height).toInt(), 2000);
    EXPECT_EQ(learned->properties().value(InfoType::TrainingImagesCount).toInt(), 3);
}

TEST_F(LearnedFingerprint, MatchesOwnCameraAndRejectsTheOther)
{
    for (const QFileInfo& photo : flatFields(0).mid(5)) {
        const auto r = m_fingerprint->match(photo, false);
        EXPECT_EQ(int(r.code), int(Error::Success)) << photo.fileName().toStdString();
        EXPECT_TRUE(r.matched) << photo.fileName().toStdString();
        EXPECT_NEAR(r.probability, bandOf(r.correlation), 1e-6);
        EXPECT_GT(r.probability, 0.9);
    }
    for (const QFileInfo& photo : flatFields(1)) {
        const auto r = m_fingerprint->match(photo, false);
        EXPECT_EQ(int(r.code), int(Error::Success)) << photo.fileName().toStdString();
        EXPECT_FALSE(r.matched) << photo.fileName().toStdString();
        EXPECT_EQ(r.probability, 0.0);
        EXPECT_LT(r.correlation, 0.01);
    }
}

// A photo the engine cannot test is reported by its own code, never as "success, no match".
TEST_F(LearnedFingerprint, UntestablePhotosGetTheirResultCode)
{
    const QString zero = m_dir.filePath(QStringLiteral("zero.JPG"));
    const QString text = m_dir.filePath(QStringLiteral("text.jpg"));
    const QString truncated = m_dir.filePath(QStringLiteral("truncated.JPG"));
    const QString small = m_dir.filePath(QStringLiteral("small.jpg"));
    ASSERT_TRUE(testsupport::writeFile(zero, QByteArray()));
    ASSERT_TRUE(testsupport::writeFile(text, "not a photo\n"));
    ASSERT_TRUE(testsupport::writeFile(truncated, readAll(flatFields(0).at(9).absoluteFilePath()).left(1000)));
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(120, 130, 140));
    ASSERT_TRUE(image.save(small, "JPG"));

    const struct {
        QString path;
        int code;
    } cases[] = {
        {zero, Error::BrokenImage},
        {text, Error::BrokenImage},
        {truncated, Error::BrokenImage},
        {m_dir.filePath(QStringLiteral("missing.jpg")), Error::BrokenImage},
        {m_dir.path(), Error::BrokenImage},
        {QString(), Error::BrokenImage},
        {small, Error::SmallResolution},
    };
    for (const auto& c : cases) {
        const auto r = m_fingerprint->match(QFileInfo(c.path), false);
        EXPECT_EQ(int(r.code), c.code) << c.path.toStdString();
        EXPECT_FALSE(r.matched);
    }
}

TEST_F(LearnedFingerprint, PhotoPathWithNonAsciiCharacters)
{
    const QString copy = m_dir.filePath(QStringLiteral("\u0424\u043e\u0442\u043e \u00fc\u00df \u6f22.JPG"));
    ASSERT_TRUE(QFile::copy(flatFields(0).at(9).absoluteFilePath(), copy));
    const auto r = m_fingerprint->match(QFileInfo(copy), false);
    EXPECT_EQ(int(r.code), int(Error::Success));
    EXPECT_TRUE(r.matched);
}

// Every step of a match (the camera check, the memory claim, the engine) reads the file the
// kernel opens under the path as given: beside real/sub and a link to it, "link/../photo.JPG" is
// real/photo.JPG, a photo of the fingerprint's camera, while photo.JPG, where the path cleaned as
// text leads, is of the other camera. A path going on after a file names none. Relative paths
// are resolved in the working folder.
TEST_F(LearnedFingerprint, PhotosAreTheFilesTheKernelOpens)
{
    const QByteArray root = QFile::encodeName(m_dir.path());
    ASSERT_EQ(::mkdir((root + "/real").constData(), 0700), 0);
    ASSERT_EQ(::mkdir((root + "/real/sub").constData(), 0700), 0);
    ASSERT_EQ(::symlink("real/sub", (root + "/link").constData()), 0);
    ASSERT_TRUE(QFile::copy(flatFields(0).at(9).absoluteFilePath(), m_dir.filePath(QStringLiteral("real/photo.JPG"))));
    ASSERT_TRUE(QFile::copy(flatFields(1).at(9).absoluteFilePath(), m_dir.filePath(QStringLiteral("photo.JPG"))));
    const struct
    {
        const char* path; // under the folder
        bool matched;
        int code;
    } cases[] = {
        {"link/../photo.JPG", true, Error::Success},
        {"photo.JPG", false, Error::Success},
        {"real/photo.JPG/.", false, Error::BrokenImage},
        {"real/photo.JPG/", false, Error::BrokenImage},
        {"link/..", false, Error::BrokenImage},
    };
    const QString previous = QDir::currentPath();
    for (bool relative : {false, true}) {
        ASSERT_TRUE(QDir::setCurrent(relative ? m_dir.path() : previous));
        for (const auto& c : cases) {
            for (bool skipOtherCameras : {false, true}) {
                const QString path = relative ? QString::fromLatin1(c.path) : m_dir.filePath(QString::fromLatin1(c.path));
                SCOPED_TRACE(path.toStdString() + (skipOtherCameras ? ", camera checked" : ""));
                const auto r = m_fingerprint->match(QFileInfo(path), skipOtherCameras);
                EXPECT_EQ(int(r.code), c.code);
                EXPECT_EQ(r.matched, c.matched);
            }
        }
    }
    ASSERT_TRUE(QDir::setCurrent(previous));
}

// Reference photos and the fingerprint file are taken by the bytes that name them, UTF-8 or
// not: the file is written where it was asked for, never beside a look-alike holding U+FFFD,
// and a damaged reference photo is named as a person reads it.
TEST_F(LearnedFingerprint, LearnsFromAndIntoFoldersNamedInAnyBytes)
{
    const QByteArray root = QFile::encodeName(m_dir.path()) + '/';
    for (const char* folder : {"ref\xE9", "out\xE9", "out\xEF\xBF\xBD"})
        ASSERT_EQ(::mkdir((root + folder).constData(), 0700), 0);
    QFileInfoList photos;
    for (int i = 0; i < 3; ++i) {
        const QByteArray name = root + "ref\xE9/\xE9" + QByteArray::number(i) + ".JPG";
        ASSERT_TRUE(testsupport::writeFileNamed(name, readAll(flatFields(0).at(i).absoluteFilePath())));
        photos.append(QFileInfo(qutils::fileNameFromBytes(name)));
    }
    const QByteArray destination = root + "out\xE9/fp\xFF.fnp";
    ASSERT_EQ(int(CFingerprint::create(photos, QFileInfo(qutils::fileNameFromBytes(destination)), nullptr)),
              int(Error::Success));
    struct stat written {};
    EXPECT_EQ(::stat(destination.constData(), &written), 0);
    EXPECT_TRUE(QDir(qutils::fileNameFromBytes(root + "out\xEF\xBF\xBD")).isEmpty());
    Error code;
    const std::shared_ptr<CFingerprint> learned = CFingerprint::load(QFileInfo(qutils::fileNameFromBytes(destination)), code);
    ASSERT_EQ(int(code), int(Error::Success));
    EXPECT_TRUE(learned->match(photos.at(0), false).matched);

    testsupport::LogCapture log;
    const QByteArray cut = root + "ref\xE9/cut\xE9.JPG";
    ASSERT_TRUE(testsupport::writeFileNamed(cut, readAll(flatFields(0).at(3).absoluteFilePath()).left(5000)));
    photos.append(QFileInfo(qutils::fileNameFromBytes(cut)));
    EXPECT_EQ(int(CFingerprint::create(photos, QFileInfo(qutils::fileNameFromBytes(root + "out\xE9/no.fnp")), nullptr)),
              int(Error::BrokenImage));
    EXPECT_TRUE(log.text().contains(QStringLiteral("failed: the photo %1 is damaged (engine status 410)")
                                        .arg(qutils::readableFileName(qutils::fileNameFromBytes(cut)))))
        << log.text().toStdString();
}

// The camera check compares EXIF texts exactly; without it the engine decides.
TEST_F(LearnedFingerprint, CameraCheckComparesExifTextsExactly)
{
    const QFileInfo own = flatFields(0).at(9);
    const QString png = m_dir.filePath(QStringLiteral("plain.png"));
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(QColor(10, 20, 30));
    ASSERT_TRUE(image.save(png, "PNG"));
    const QString text = m_dir.filePath(QStringLiteral("text.jpg"));
    ASSERT_TRUE(testsupport::writeFile(text, "not a photo\n"));

    auto make = [](const QVariant& v) { return [v](FingerprintProperties& p) { p.insert(InfoType::Manufacturer, v); }; };
    auto model = [](const QVariant& v) { return [v](FingerprintProperties& p) { p.insert(InfoType::Model, v); }; };
    const struct {
        const char* name;
        std::function<void(FingerprintProperties&)> change;
        QString photo;
        bool skip;
        int code;
        bool matched;
    } cases[] = {
        {"same camera", [](FingerprintProperties&) {}, own.absoluteFilePath(), true, Error::Success, true},
        {"trailing space", make(QStringLiteral("NIKON CORPORATION ")), own.absoluteFilePath(), true,
         Error::InconsistentMetadata, false},
        {"letter case", make(QStringLiteral("Nikon Corporation")), own.absoluteFilePath(), true,
         Error::InconsistentMetadata, false},
        {"other model", model(QStringLiteral("NIKON D80")), own.absoluteFilePath(), true, Error::InconsistentMetadata,
         false},
        {"check off", make(QStringLiteral("OTHER")), own.absoluteFilePath(), false, Error::Success, true},
        {"no EXIF make, empty fingerprint make", make(QString()), png, true, Error::InconsistentMetadata, false},
        {"unreadable photo: the engine decides", [](FingerprintProperties&) {}, text, true, Error::BrokenImage, false},
    };
    for (const auto& c : cases) {
        const auto r = withProperties(c.change)->match(QFileInfo(c.photo), c.skip);
        EXPECT_EQ(int(r.code), c.code) << c.name;
        EXPECT_EQ(r.matched, c.matched) << c.name;
        if (c.code == Error::InconsistentMetadata) {
            EXPECT_EQ(r.probability, 0.0);
            EXPECT_EQ(r.correlation, 0.0);
        }
    }
}

TEST_F(LearnedFingerprint, FailedLearningLeavesNoFileAndNoTemporaryFolder)
{
    // Its folder lies in the temporary folder too.
    testsupport::LogCapture log;
    qutils::CDebugLog::instance()->setLevel(qutils::LevelInfo);
    const QDir temp(QDir::tempPath());
    const QStringList before = temp.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    // A broken reference photo: the engine's code, no file.
    const QString zero = m_dir.filePath(QStringLiteral("zero.JPG"));
    ASSERT_TRUE(testsupport::writeFile(zero, QByteArray()));
    QFileInfoList photos = flatFields(0).mid(0, 3);
    photos.append(QFileInfo(zero));
    const QString failed = m_dir.filePath(QStringLiteral("failed.fnp"));
    EXPECT_EQ(int(CFingerprint::create(photos, QFileInfo(failed), nullptr)), int(Error::BrokenImage));
    EXPECT_FALSE(QFileInfo::exists(failed));

    // Photos of two sizes.
    const QString small = m_dir.filePath(QStringLiteral("other size.jpg"));
    QImage image(800, 600, QImage::Format_RGB32);
    image.fill(QColor(120, 130, 140));
    ASSERT_TRUE(image.save(small, "JPG"));
    photos = flatFields(0).mid(0, 3);
    photos.append(QFileInfo(small));
    EXPECT_NE(int(CFingerprint::create(photos, QFileInfo(failed), nullptr)), int(Error::Success));
    EXPECT_FALSE(QFileInfo::exists(failed));

    // A destination that cannot be written.
    const QString nowhere = m_dir.filePath(QStringLiteral("no such folder/x.fnp"));
    EXPECT_EQ(int(CFingerprint::create(flatFields(0).mid(0, 3), QFileInfo(nowhere), nullptr)),
              int(Error::CannotStoreFingerprint));

    // Each failure is one line of the log: which learning, and why.
    const QStringList lines = log.lines().filter(QStringLiteral("Learning a fingerprint"));
    ASSERT_EQ(lines.size(), 3) << log.text().toStdString();
    // An empty file opens: it is named as a damaged photo.
    EXPECT_TRUE(lines.at(0).contains(
        QStringLiteral("from 4 photos into %1 failed: the photo %2 is damaged (engine status 410)").arg(failed, zero)))
        << lines.at(0).toStdString();
    EXPECT_TRUE(lines.at(1).contains(QStringLiteral("from 4 photos into %1 failed: ").arg(failed)));
    EXPECT_TRUE(lines.at(2).contains(QStringLiteral("from 3 photos into %1 failed: cannot open %1: ").arg(nowhere)))
        << lines.at(2).toStdString();

    EXPECT_EQ(temp.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

// Learning that fails without real photos: pictures too small for the engine.
TEST(FingerprintLearning, AFailureIsOneLineOfTheLogSayingWhy)
{
    QTemporaryDir dir;
    QFileInfoList photos;
    for (int i = 0; i < 3; ++i) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor(100 + i, 110, 120));
        const QString path = dir.filePath(QStringLiteral("small%1.jpg").arg(i));
        ASSERT_TRUE(image.save(path, "JPG"));
        photos << QFileInfo(path);
    }
    const QString destination = dir.filePath(QStringLiteral("small.fnp"));
    testsupport::LogCapture log;
    qutils::CDebugLog::instance()->setLevel(qutils::LevelInfo);
    const Error code = CFingerprint::create(photos, QFileInfo(destination), nullptr);
    ASSERT_NE(int(code), int(Error::Success));
    const QStringList lines = log.lines().filter(QStringLiteral("Learning a fingerprint"));
    ASSERT_EQ(lines.size(), 1) << log.text().toStdString();
    EXPECT_TRUE(lines.at(0).contains(QStringLiteral("ERROR")));
    EXPECT_TRUE(lines.at(0).contains(QStringLiteral("Learning a fingerprint from 3 photos into %1 failed: %2 (engine status ")
                                         .arg(destination, qutils::CErrorTable::instance()->text(code))))
        << lines.at(0).toStdString();
}

// A record whose properties cannot be read gives the lens text only, and says why: such
// properties are never saved (a file without the photo size is one its loader refuses).
TEST(FingerprintMetadata, UnreadableRecordGivesLensInfoOnlyAndSaysWhy)
{
    const QByteArray garbage("not an engine record");
    fingerprint_binary_s record;
    record.data = reinterpret_cast<unsigned char*>(const_cast<char*>(garbage.constData()));
    record.size = garbage.size();
    QString why;
    const FingerprintProperties properties = CFingerprint::readEngineMetadata(record, QStringLiteral("lens"), &why);
    EXPECT_EQ(properties.keys(), QList<InfoType>{InfoType::LensInfo});
    EXPECT_EQ(properties.value(InfoType::LensInfo).toString(), QStringLiteral("lens"));
    EXPECT_TRUE(why.startsWith(QStringLiteral("its properties could not be read (engine status "))) << why.toStdString();

    // A record the engine made: its size, and nothing to say.
    const QByteArray made = testsupport::engineRecord(640, 480);
    ASSERT_FALSE(made.isEmpty());
    why.clear();
    const FingerprintProperties read = CFingerprint::readEngineMetadata(testsupport::descriptorOf(made), QString(), &why);
    EXPECT_TRUE(why.isEmpty()) << why.toStdString();
    EXPECT_EQ(read.value(InfoType::Width).toInt(), 640);
    EXPECT_EQ(read.value(InfoType::Height).toInt(), 480);
    EXPECT_EQ(read.value(InfoType::TrainingImagesCount).toInt(), 1);
}

// A fingerprint whose record the engine cannot decipher: every match is a fatal error, never a
// verdict.
TEST(FingerprintMatch, UndecipherableRecordIsFatal)
{
    const CFingerprint fingerprint(FingerprintProperties(), QByteArray("garbage record"));
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("p.png"));
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(Qt::gray);
    ASSERT_TRUE(image.save(png, "PNG"));
    const auto r = fingerprint.match(QFileInfo(png), false);
    EXPECT_EQ(int(r.code), int(Error::Fatal));
    EXPECT_FALSE(r.matched);
}

struct SParseCase
{
    const char* name;
    const wchar_t* json;
    bool empty;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const SParseCase& c, std::ostream* out)
{
    *out << c.name;
}

class MatchResultParse : public ::testing::TestWithParam<SParseCase>
{
};

TEST_P(MatchResultParse, WalksToTheFirstImageResult)
{
    const QJsonObject result = CFingerprint::parseMatchResult(GetParam().json);
    EXPECT_EQ(result.isEmpty(), GetParam().empty);
    if (!GetParam().empty) {
        EXPECT_EQ(result.value("sensor_matched").toString(), QStringLiteral("1"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchResultParse,
    ::testing::Values(
        SParseCase{"Null", nullptr, true}, SParseCase{"NotJson", L"<html>", true},
        SParseCase{"NoSensors", L"{\"code\":\"200\"}", true}, SParseCase{"EmptySensors", L"{\"sensors\":[]}", true},
        SParseCase{"SensorsNotArray", L"{\"sensors\":{\"images\":[]}}", true},
        SParseCase{"EmptyImages", L"{\"sensors\":[{\"images\":[]}]}", true},
        SParseCase{"Complete",
                   L"{\"sensors\":[{\"images\":[{\"code\":\"200\",\"result\":{\"sensor_matched\":\"1\"}},{}]}]}", false}),
    [](const ::testing::TestParamInfo<SParseCase>& info) { return std::string(info.param.name); });

TEST(EnginePath, EmptyMissingAndExistingPaths)
{
    EXPECT_EQ(CFingerprint::toEnginePath(QString()), QString());
    EXPECT_EQ(CFingerprint::toEnginePath(QStringLiteral("/no/such/photo.jpg")), QStringLiteral("/no/such/photo.jpg"));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.jpg"));
    ASSERT_TRUE(testsupport::writeFile(file, "x"));
    EXPECT_EQ(CFingerprint::toEnginePath(file), file);
}

} // namespace
