#include "enginerecord.h"
#include "enginerecordedit.h"
#include "testsupport.h"

#include <tessaloc/fingerprint.h>

#include <qutils/debuglog.h>

#include <gtest/gtest.h>

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace {

const QByteArray Record("\x01\x02\x00\xffrecord bytes", 16);

// A record the engine takes, of the photo size sampleProperties() states.
QByteArray realRecord()
{
    return testsupport::engineRecord(3008, 2000);
}

fingerprint_binary_s descriptor(const QByteArray& bytes)
{
    fingerprint_binary_s record;
    record.data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.constData()));
    record.size = bytes.size();
    return record;
}

FingerprintProperties sampleProperties()
{
    FingerprintProperties properties =
        testsupport::d70Properties(0.125, QStringLiteral("Schr\u00f6der; \"quoted\""));
    properties.insert(InfoType::LensInfo, QStringLiteral("18-70mm"));
    properties.insert(InfoType::CreationDate, QDateTime(QDate(2026, 12, 12), QTime(9, 30, 15, 250)));
    return properties;
}

// The parts of a stream as the file holds them.
QByteArray streamOf(const std::function<void(QDataStream&)>& write)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_0);
    write(stream);
    return bytes;
}

class FingerprintFile : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

TEST_F(FingerprintFile, LayoutIsFormatNumberJsonAndRecordWithNothingAfter)
{
    const QString file = path(QStringLiteral("a.fnp"));
    ASSERT_TRUE(CFingerprint::save(sampleProperties(), QFileInfo(file), descriptor(Record)));
    const QByteArray bytes = testsupport::readAll(file);

    ASSERT_GE(bytes.size(), 16);
    EXPECT_EQ(bytes.left(8), QByteArray("\0\0\0\0\0\0\0\x02", 8));
    QDataStream stream(bytes);
    stream.setVersion(QDataStream::Qt_5_0);
    qint64 format = 0;
    quint32 jsonLength = 0;
    stream >> format >> jsonLength;
    const QByteArray json = bytes.mid(12, int(jsonLength));
    ASSERT_EQ(bytes.size(), 12 + int(jsonLength) + 4 + Record.size());
    EXPECT_EQ(bytes.mid(12 + int(jsonLength), 4), QByteArray("\0\0\0\x10", 4));
    EXPECT_EQ(bytes.right(Record.size()), Record);

    // Indented, every value a string, lower-case keys.
    EXPECT_TRUE(json.startsWith("{\n    \""));
    EXPECT_TRUE(json.endsWith("}\n"));
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    // The nine properties, and the SHA-256 of the whole file as one member more.
    EXPECT_EQ(object.keys(), (QStringList{"creationdate", "description", "filesha256", "height", "lensinfo",
                                          "manufacturer", "model", "nmse", "trainingimagescount", "width"}));
    for (const QString& key : object.keys())
        EXPECT_TRUE(object.value(key).isString()) << key.toStdString();
    EXPECT_EQ(object.value("filesha256").toString().toLatin1(), testsupport::fileDigestOf(bytes));
    EXPECT_TRUE(json.contains("\n    \"filesha256\": \"" + testsupport::fileDigestOf(bytes) + "\",\n"));
    EXPECT_EQ(object.value("width").toString(), QStringLiteral("3008"));
    EXPECT_EQ(object.value("nmse").toString(), QStringLiteral("0.125"));
    EXPECT_EQ(object.value("creationdate").toString(), QStringLiteral("2026-12-12T09:30:15"));
}

TEST_F(FingerprintFile, EmptyPropertyMapWritesNineEmptyTexts)
{
    const QJsonObject object = CFingerprint::propertiesToJson(FingerprintProperties()).object();
    ASSERT_EQ(object.size(), 9);
    for (const QString& key : object.keys())
        EXPECT_EQ(object.value(key), QJsonValue(QString())) << key.toStdString();
}

TEST_F(FingerprintFile, RoundTripKeepsRecordAndPropertyTexts)
{
    const QByteArray record = realRecord();
    ASSERT_FALSE(record.isEmpty());
    const QString first = path(QStringLiteral("first.fnp"));
    ASSERT_TRUE(CFingerprint::save(sampleProperties(), QFileInfo(first), descriptor(record)));
    Error code;
    const auto loaded = CFingerprint::load(QFileInfo(first), code);
    ASSERT_EQ(int(code), int(Error::Success));
    ASSERT_TRUE(loaded);

    const fingerprint_binary_s binary = loaded->binary();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(binary.data), binary.size), record);
    const FingerprintProperties properties = loaded->properties();
    EXPECT_EQ(properties.size(), 9);
    EXPECT_EQ(properties.value(InfoType::Width).userType(), int(QMetaType::LongLong));
    EXPECT_EQ(properties.value(InfoType::Width).toLongLong(), 3008);
    EXPECT_EQ(properties.value(InfoType::TrainingImagesCount).toLongLong(), 5);
    EXPECT_DOUBLE_EQ(properties.value(InfoType::NMSE).toDouble(), 0.125);
    EXPECT_EQ(properties.value(InfoType::Description).toString(), QStringLiteral("Schr\u00f6der; \"quoted\""));
    EXPECT_EQ(properties.value(InfoType::CreationDate).toDateTime(),
              QDateTime(QDate(2026, 12, 12), QTime(9, 30, 15)));

    // Written again from what was loaded: the same bytes.
    const QString second = path(QStringLiteral("second.fnp"));
    ASSERT_TRUE(CFingerprint::save(loaded->properties(), QFileInfo(second), loaded->binary()));
    EXPECT_EQ(testsupport::readAll(second), testsupport::readAll(first));
}

TEST_F(FingerprintFile, UnparsableMembersLoadAsDefaults)
{
    QJsonObject object;
    object.insert("Width", "3008");          // wrong case: not the key
    object.insert("height", "abc");
    object.insert("nmse", 5);                // not a string
    object.insert("creationdate", "");
    object.insert("model", "D70");
    const FingerprintProperties properties = CFingerprint::propertiesFromJson(object);
    EXPECT_EQ(properties.size(), 9);
    EXPECT_EQ(properties.value(InfoType::Width).toLongLong(), 0);
    EXPECT_EQ(properties.value(InfoType::Height).toLongLong(), 0);
    EXPECT_EQ(properties.value(InfoType::NMSE).toDouble(), 0.0);
    EXPECT_FALSE(properties.value(InfoType::CreationDate).toDateTime().isValid());
    EXPECT_EQ(properties.value(InfoType::Model).toString(), QStringLiteral("D70"));
    EXPECT_EQ(properties.value(InfoType::Manufacturer).toString(), QString());
}

struct SLoadCase
{
    const char* name;
    std::function<QByteArray()> content;   // null: no file at all
    int code;
    const char* why;   // what the log line gives as the reason of a failure
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const SLoadCase& c, std::ostream* out)
{
    *out << c.name;
}

// As written before the record's digest was added: the nine properties only.
QByteArray validFile()
{
    const QByteArray json = CFingerprint::propertiesToJson(sampleProperties()).toJson();
    return streamOf([&](QDataStream& s) { s << qint64(2) << json << realRecord(); });
}

using testsupport::EFileDigest;

// A file with the given property members over the record, carrying the digest asked for as it
// holds over what is written.
QByteArray fileWith(const std::function<void(QJsonObject&)>& edit, EFileDigest digest = EFileDigest::File,
                    const QByteArray& record = realRecord())
{
    QJsonObject object = CFingerprint::propertiesToJson(sampleProperties()).object();
    edit(object);
    return testsupport::fingerprintFile(object, record, digest);
}

// A file with a file digest whose digits are replaced.
QByteArray fileWithDigest(const QByteArray& digits)
{
    QByteArray bytes = fileWith([](QJsonObject&) {});
    return bytes.replace(testsupport::fileDigestDigitsAt(bytes), 64, digits);
}

// The learned-size record with one value of its matrix replaced, through the engine's own cipher.
QByteArray recordWithValue(float value)
{
    return testsupport::engineRecordWithValue(realRecord(), value);
}

class FingerprintFileLoad : public ::testing::TestWithParam<SLoadCase>
{
};

TEST_P(FingerprintFileLoad, ReportsOneCode)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("x.fnp"));
    if (GetParam().content) {
        ASSERT_TRUE(testsupport::writeFile(file, GetParam().content()));
    }
    testsupport::LogCapture log;
    // The level the program writes at.
    qutils::CDebugLog::instance()->setLevel(qutils::LevelInfo);
    Error code = Error::Invalid;
    const auto fingerprint = CFingerprint::load(QFileInfo(file), code);
    EXPECT_EQ(int(code), GetParam().code);
    EXPECT_EQ(bool(fingerprint), GetParam().code == Error::Success);
    // A failure is one line in the log that the user is asked to send: which file, and why.
    const QStringList lines = log.lines().filter(QStringLiteral("cannot be loaded"));
    if (GetParam().code == Error::Success) {
        EXPECT_TRUE(lines.isEmpty()) << log.text().toStdString();
    } else {
        ASSERT_EQ(lines.size(), 1) << log.text().toStdString();
        EXPECT_TRUE(lines.at(0).contains(QStringLiteral("ERROR")));
        EXPECT_TRUE(lines.at(0).endsWith(QStringLiteral("Fingerprint file %1 cannot be loaded: %2")
                                             .arg(QFileInfo(file).absoluteFilePath(), QLatin1String(GetParam().why))))
            << lines.at(0).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FingerprintFileLoad,
    ::testing::Values(
        SLoadCase{"Valid", validFile, Error::Success, ""},
        SLoadCase{"Missing", nullptr, Error::CannotOpenFingerprint, "it does not exist"},
        SLoadCase{"Empty", [] { return QByteArray(); }, Error::FingerprintFileBroken, "it is empty"},
        SLoadCase{"ShortHeader", [] { return QByteArray("\0\0\0\0", 4); }, Error::FingerprintUnsupportedVersion,
                  "it is not a fingerprint file"},
        SLoadCase{"FormatOne", [] { return validFile().replace(7, 1, "\x01"); }, Error::FingerprintUnsupportedVersion,
                  "it is of format 1, not 2"},
        SLoadCase{"FormatThree", [] { return validFile().replace(7, 1, "\x03"); }, Error::FingerprintUnsupportedVersion,
                  "it is of format 3, not 2"},
        SLoadCase{"FormatZero", [] { return validFile().replace(7, 1, QByteArray(1, '\0')); },
                  Error::FingerprintUnsupportedVersion, "it is not a fingerprint file"},
        SLoadCase{"Jpeg", [] { return QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000ffd9"); },
                  Error::FingerprintUnsupportedVersion, "it is not a fingerprint file"},
        SLoadCase{"EndsInJsonLength", [] { return validFile().left(10); }, Error::FingerprintFileBroken,
                  "it is cut short or damaged"},
        SLoadCase{"EndsInJson", [] { return validFile().left(40); }, Error::FingerprintFileBroken,
                  "it is cut short or damaged"},
        SLoadCase{"EndsInRecord", [] { return validFile().left(validFile().size() - 1); }, Error::FingerprintFileBroken,
                  "it is cut short or damaged"},
        SLoadCase{"NoRecordLength", [] { return validFile().left(validFile().size() - realRecord().size() - 4); },
                  Error::FingerprintFileBroken, "it is cut short or damaged"},
        SLoadCase{"EmptyRecord",
                  [] { return streamOf([](QDataStream& s) { s << qint64(2) << QByteArray("{}") << QByteArray(""); }); },
                  Error::FingerprintFileBroken, "it holds no fingerprint"},
        SLoadCase{"NullRecord",
                  [] { return streamOf([](QDataStream& s) { s << qint64(2) << QByteArray("{}") << QByteArray(); }); },
                  Error::FingerprintFileBroken, "it holds no fingerprint"},
        SLoadCase{"HugeDeclaredLength",
                  [] { return streamOf([](QDataStream& s) { s << qint64(2) << quint32(0xFFFFFFF0u); }) + "tail"; },
                  Error::FingerprintFileBroken, "it is cut short or damaged"},
        SLoadCase{"MeaninglessJson",
                  [] { return streamOf([](QDataStream& s) { s << qint64(2) << QByteArray("[1,") << realRecord(); }); },
                  Error::FingerprintFileBroken, "its properties are not a JSON object"},
        SLoadCase{"JsonArray",
                  [] { return streamOf([](QDataStream& s) { s << qint64(2) << QByteArray("[]") << realRecord(); }); },
                  Error::FingerprintFileBroken, "its properties are not a JSON object"},
        SLoadCase{"WithDigest", [] { return fileWith([](QJsonObject&) {}); }, Error::Success, ""},
        SLoadCase{"WithTheRecordsDigestOnly", [] { return fileWith([](QJsonObject&) {}, EFileDigest::Record); },
                  Error::Success, ""},
        // The writer writes lower case: a capital is a flipped bit.
        SLoadCase{"DigestInCapitals",
                  [] {
                      const QByteArray bytes = fileWith([](QJsonObject&) {});
                      return fileWithDigest(testsupport::fileDigestOf(bytes).toUpper());
                  },
                  Error::FingerprintFileBroken, "it does not match its digest"},
        SLoadCase{"RecordDigestInCapitals",
                  [] {
                      QByteArray bytes = fileWith([](QJsonObject&) {}, EFileDigest::Record);
                      const int at = bytes.indexOf("\"recordsha256\": \"") + 17;
                      return bytes.replace(at, 64, bytes.mid(at, 64).toUpper());
                  },
                  Error::FingerprintFileBroken, "its record does not match its digest"},
        SLoadCase{"PropertyMissing", [] { return fileWith([](QJsonObject& o) { o.remove("lensinfo"); }); },
                  Error::FingerprintFileBroken, "its properties lack \"lensinfo\""},
        SLoadCase{"UnknownMember", [] { return fileWith([](QJsonObject& o) { o.insert("colour", "red"); }); },
                  Error::FingerprintFileBroken, "its properties hold the unknown member \"colour\""},
        SLoadCase{"UnknownMemberWithoutDigest",
                  [] { return fileWith([](QJsonObject& o) { o.insert("filesha257", "0"); }, EFileDigest::None); },
                  Error::FingerprintFileBroken, "its properties hold the unknown member \"filesha257\""},
        SLoadCase{"TwoDigests", [] { return fileWith([](QJsonObject& o) { o.insert("recordsha256", "0"); }); },
                  Error::FingerprintFileBroken, "its properties hold two digests"},
        SLoadCase{"DigestOfAnotherFile", [] { return fileWithDigest(QByteArray(64, '0')); },
                  Error::FingerprintFileBroken, "it does not match its digest"},
        SLoadCase{"DigestNotAString",
                  [] { return fileWith([](QJsonObject& o) { o.insert("filesha256", 5); }, EFileDigest::None); },
                  Error::FingerprintFileBroken, "it does not match its digest"},
        SLoadCase{"RecordDigestOfAnotherRecord",
                  [] { return fileWith([](QJsonObject& o) { o.insert("recordsha256", QString(64, QChar('0'))); },
                                       EFileDigest::None); },
                  Error::FingerprintFileBroken, "its record does not match its digest"},
        SLoadCase{"BytesAfterTheRecord", [] { return fileWith([](QJsonObject&) {}) + '\0'; },
                  Error::FingerprintFileBroken, "it does not match its digest"},
        // A file without a digest cannot tell: as it always loaded.
        SLoadCase{"BytesAfterTheRecordWithoutDigest", [] { return validFile() + '\0'; }, Error::Success, ""},
        // Another format number over a file that is ours in every other byte.
        SLoadCase{"FormatNumberDamaged", [] { return fileWith([](QJsonObject&) {}).replace(7, 1, "\x03"); },
                  Error::FingerprintFileBroken, "its format number 3 is damaged"},
        // Whatever the digest says: the engine must take the record, of the stated photo size.
        SLoadCase{"OpaqueRecordWithItsDigest", [] { return fileWith([](QJsonObject&) {}, EFileDigest::File, Record); },
                  Error::FingerprintFileBroken, "its record is damaged (engine status 550)"},
        // Finite values, but none a match could correlate with.
        SLoadCase{"LargestFloatInTheMatrix",
                  [] { return fileWith([](QJsonObject&) {}, EFileDigest::None, recordWithValue(3.0e38f)); },
                  Error::FingerprintFileBroken, "its record is damaged (engine status 550)"},
        SLoadCase{"OtherWidthStated", [] { return fileWith([](QJsonObject& o) { o.insert("width", "3009"); }); },
                  Error::FingerprintFileBroken, "its record is of 3008 x 2000 pixels, its properties say 3009 x 2000"},
        SLoadCase{"NoHeightStated", [] { return fileWith([](QJsonObject& o) { o.insert("height", ""); }); },
                  Error::FingerprintFileBroken, "its record is of 3008 x 2000 pixels, its properties say 3008 x 0"},
        SLoadCase{"OtherHeightStated", [] { return fileWith([](QJsonObject& o) { o.insert("height", "2008"); }); },
                  Error::FingerprintFileBroken, "its record is of 3008 x 2000 pixels, its properties say 3008 x 2008"},
        // The camera's make and model as the learner copied them from the record, letter for letter:
        // a block naming another camera would have the real one's photos skipped.
        SLoadCase{"OtherMakeStated", [] { return fileWith([](QJsonObject& o) { o.insert("manufacturer", "Canon Inc."); }); },
                  Error::FingerprintFileBroken,
                  "its record is of the camera make \"NIKON CORPORATION\", its properties say \"Canon Inc.\""},
        SLoadCase{"MakeWithATrailingSpace",
                  [] { return fileWith([](QJsonObject& o) { o.insert("manufacturer", "NIKON CORPORATION "); }); },
                  Error::FingerprintFileBroken,
                  "its record is of the camera make \"NIKON CORPORATION\", its properties say \"NIKON CORPORATION \""},
        SLoadCase{"MakeInOtherLetters",
                  [] { return fileWith([](QJsonObject& o) { o.insert("manufacturer", "Nikon Corporation"); }); },
                  Error::FingerprintFileBroken,
                  "its record is of the camera make \"NIKON CORPORATION\", its properties say \"Nikon Corporation\""},
        SLoadCase{"NoMakeStated", [] { return fileWith([](QJsonObject& o) { o.insert("manufacturer", ""); }); },
                  Error::FingerprintFileBroken,
                  "its record is of the camera make \"NIKON CORPORATION\", its properties say \"\""},
        SLoadCase{"OtherModelStated", [] { return fileWith([](QJsonObject& o) { o.insert("model", "NIKON D80"); }); },
                  Error::FingerprintFileBroken,
                  "its record is of the camera model \"NIKON D70\", its properties say \"NIKON D80\""},
        SLoadCase{"OtherModelStatedWithoutDigest",
                  [] { return fileWith([](QJsonObject& o) { o.insert("model", "D70"); }, EFileDigest::None); },
                  Error::FingerprintFileBroken, "its record is of the camera model \"NIKON D70\", its properties say \"D70\""},
        SLoadCase{"AnotherCamerasRecordWithItsOwnProperties",
                  [] {
                      return fileWith([](QJsonObject& o) { o.insert("manufacturer", "Canon"); o.insert("model", "EOS 5D"); },
                                      EFileDigest::File, testsupport::engineRecord(3008, 2000, "Canon", "EOS 5D"));
                  },
                  Error::Success, ""}),
    [](const ::testing::TestParamInfo<SLoadCase>& info) { return std::string(info.param.name); });

// What a byte of a fingerprint file is, for a failure's message.
std::string partOf(const QByteArray& file, int offset, int recordStart)
{
    if (offset < 8)
        return "format number";
    if (offset < 12)
        return "property block's length";
    if (offset >= recordStart)
        return "record";
    if (offset >= recordStart - 4)
        return "record's length";
    const int lineStart = file.lastIndexOf('\n', offset - 1) + 1;
    const int lineEnd = file.indexOf('\n', offset);
    return "property block line \"" + file.mid(lineStart, lineEnd - lineStart).toStdString() + "\"";
}

// One flipped bit anywhere in a file the program wrote is a broken file, never a success and
// never a file of another version: every bit before the record (format number, lengths, every
// member's key and value, the digest's key and digits, quotes, separators, indentation and line
// ends) and bits spread over the record.
TEST(FingerprintFileOnPhotos, OneFlippedBitAnywhereIsABrokenFile)
{
    if (!testsupport::havePhotos())
        GTEST_SKIP() << "real photos not found under " TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg";
    const QString learned = testsupport::learnedFingerprintFile();
    ASSERT_FALSE(learned.isEmpty()) << "learning from five flat fields failed";
    const QByteArray bytes = testsupport::readAll(learned);
    const testsupport::SFingerprintFileParts parts = testsupport::fingerprintFileParts(bytes);
    ASSERT_TRUE(parts.ok);
    const int recordStart = bytes.size() - parts.record.size();

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("flipped.fnp"));
    ASSERT_TRUE(testsupport::writeFile(path, bytes));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const auto put = [&file](int offset, char byte) { return file.seek(offset) && file.putChar(byte) && file.flush(); };
    Error code = Error::Invalid;
    ASSERT_TRUE(CFingerprint::load(QFileInfo(path), code));

    std::vector<int> offsets;
    for (int offset = 0; offset < recordStart; ++offset)
        offsets.push_back(offset);
    const int recordFlips = 64;
    for (int i = 0; i < recordFlips; ++i)
        offsets.push_back(recordStart + int(qint64(parts.record.size() - 1) * i / (recordFlips - 1)));
    int flips = 0;
    for (const int offset : offsets) {
        for (int bit = 0; bit < 8; ++bit) {
            ASSERT_TRUE(put(offset, char(bytes.at(offset) ^ (1 << bit))));
            const auto fingerprint = CFingerprint::load(QFileInfo(path), code);
            EXPECT_EQ(int(code), int(Error::FingerprintFileBroken))
                << "bit " << bit << " of byte " << offset << ", " << partOf(bytes, offset, recordStart);
            EXPECT_FALSE(fingerprint);
            ASSERT_TRUE(put(offset, bytes.at(offset)));
            ++flips;
        }
    }
    EXPECT_GT(flips, 8 * 300);
    // Restored, it loads again.
    EXPECT_TRUE(CFingerprint::load(QFileInfo(path), code));
}

// A block may claim no more than the engine would ever read. The bytes stand in the file
// (as holes, so they cost no disk): a claim the file backs up is refused by its size alone.
TEST_F(FingerprintFile, BlocksAboveTheEngineRecordBoundAreRefused)
{
    const quint32 bound = quint32(QUORVEX_MAX_RECORD_BYTES);
    const QByteArray json = CFingerprint::propertiesToJson(sampleProperties()).toJson();
    const struct {
        const char* name;
        QByteArray head;   // followed by `length` zero bytes
        qint64 length;
        const char* why;
    } cases[] = {
        // Read whole and handed to the engine, which finds no record in the zeros.
        {"record at the bound", streamOf([&](QDataStream& s) { s << qint64(2) << json << bound; }), bound,
         "its record is damaged (engine status 550)"},
        {"record above the bound", streamOf([&](QDataStream& s) { s << qint64(2) << json << bound + 1; }), bound + 1,
         "it is cut short or damaged"},
        {"record of 2 GB", streamOf([&](QDataStream& s) { s << qint64(2) << json << quint32(0x7FFFFFFFu); }),
         0x7FFFFFFF, "it is cut short or damaged"},
        {"properties above the bound", streamOf([&](QDataStream& s) { s << qint64(2) << bound + 1; }), bound + 1,
         "it is cut short or damaged"},
    };
    testsupport::LogCapture log;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QStringLiteral("big%1.fnp").arg(++n));
        ASSERT_TRUE(testsupport::writeFile(file, c.head));
        ASSERT_EQ(truncate(QFile::encodeName(file).constData(), c.head.size() + c.length), 0);
        Error code = Error::Invalid;
        EXPECT_FALSE(CFingerprint::load(QFileInfo(file), code));
        EXPECT_EQ(int(code), int(Error::FingerprintFileBroken));
        QFile::remove(file);
    }
    const QStringList lines = log.lines().filter(QStringLiteral("cannot be loaded"));
    ASSERT_EQ(lines.size(), int(sizeof cases / sizeof cases[0])) << log.text().toStdString();
    for (int i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(lines.at(i).endsWith(QLatin1String(cases[i].why))) << lines.at(i).toStdString();
}

TEST_F(FingerprintFile, FolderNamedPipeAndUnreadableFileCannotBeOpened)
{
    const QString pipe = path(QStringLiteral("pipe.fnp"));
    ASSERT_EQ(mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    const QString locked = path(QStringLiteral("locked.fnp"));
    ASSERT_TRUE(testsupport::writeFile(locked, validFile()));
    ASSERT_EQ(chmod(QFile::encodeName(locked).constData(), 0), 0);
    const bool superUser = geteuid() == 0;
    const struct
    {
        QString file;
        const char* why;
    } cases[] = {{m_dir.path(), "it is a folder"},
                 {pipe, "it is not a regular file"},
                 {locked, "Permission denied"}};
    for (const auto& c : cases) {
        if (superUser && c.file == locked)
            continue;   // reads whatever the permissions say
        SCOPED_TRACE(c.why);
        testsupport::LogCapture log;
        Error code;
        EXPECT_FALSE(CFingerprint::load(QFileInfo(c.file), code));
        EXPECT_EQ(int(code), int(Error::CannotOpenFingerprint));
        const QStringList lines = log.lines().filter(QStringLiteral("cannot be loaded"));
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines.at(0).endsWith(QStringLiteral("Fingerprint file %1 cannot be loaded: %2")
                                             .arg(QFileInfo(c.file).absoluteFilePath(), QLatin1String(c.why))))
            << lines.at(0).toStdString();
    }
}

// A path names the file the kernel opens under it, never a form cleaned as text: beside real/sub
// and a link to it, "link/../x.fnp" is real/x.fnp, while a file that is no fingerprint stands
// at x.fnp; "x.fnp/." and "x.fnp/" name nothing. Saving goes where the kernel resolves too.
TEST_F(FingerprintFile, PathsNameWhatTheKernelOpens)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("real/sub")));
    ASSERT_EQ(symlink("real/sub", QFile::encodeName(path(QStringLiteral("link"))).constData()), 0);
    ASSERT_TRUE(CFingerprint::save(sampleProperties(), QFileInfo(path(QStringLiteral("link/../x.fnp"))),
                                   descriptor(realRecord())));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("real/x.fnp"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("x.fnp"))));
    ASSERT_TRUE(testsupport::writeFile(path(QStringLiteral("x.fnp")), QByteArray("no fingerprint")));

    const struct
    {
        const char* name;
        int code;
        const char* why; // of a failure, in the log
    } cases[] = {
        {"link/../x.fnp", Error::Success, ""},
        {"real/sub/../x.fnp", Error::Success, ""},
        {"x.fnp", Error::FingerprintUnsupportedVersion, "it is not a fingerprint file"},
        {"real/x.fnp/.", Error::CannotOpenFingerprint, "it does not exist: Not a directory"},
        {"real/x.fnp/", Error::CannotOpenFingerprint, "it does not exist: Not a directory"},
        {"link/..", Error::CannotOpenFingerprint, "it is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name));
        testsupport::LogCapture log;
        Error code = Error::Invalid;
        const std::shared_ptr<CFingerprint> loaded = CFingerprint::load(QFileInfo(file), code);
        EXPECT_EQ(int(code), c.code);
        if (c.code == Error::Success) {
            ASSERT_TRUE(loaded);
            EXPECT_EQ(loaded->properties().value(InfoType::Description), sampleProperties().value(InfoType::Description));
        } else {
            EXPECT_FALSE(loaded);
            // The log names the path as it was given, not a cleaned form of it.
            const QString line = QStringLiteral("Fingerprint file %1 cannot be loaded: %2").arg(file, QLatin1String(c.why));
            EXPECT_EQ(log.lines().filter(line).size(), 1) << log.text().toStdString();
        }
    }
}

TEST_F(FingerprintFile, SaveIntoMissingFolderFails)
{
    EXPECT_FALSE(CFingerprint::save(sampleProperties(), QFileInfo(path(QStringLiteral("no/such/a.fnp"))),
                                    descriptor(Record)));
    fingerprint_binary_s bad;
    bad.size = 10;
    EXPECT_FALSE(CFingerprint::save(sampleProperties(), QFileInfo(path(QStringLiteral("b.fnp"))), bad));
}

// A write that fails half-way (here: the file-size limit) leaves the old file as it was and no
// stray temporary file beside it.
TEST_F(FingerprintFile, FailedWriteKeepsOldFile)
{
    const QString file = path(QStringLiteral("kept.fnp"));
    ASSERT_TRUE(CFingerprint::save(sampleProperties(), QFileInfo(file), descriptor(Record)));
    const QByteArray before = testsupport::readAll(file);

    const QByteArray big(1 << 20, 'x');
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool saved = CFingerprint::save(sampleProperties(), QFileInfo(file), descriptor(big));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(saved);
    EXPECT_EQ(testsupport::readAll(file), before);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("kept.fnp")});
}

// A small file is written from the device's buffer only when it is stored: a failure there (a
// disk that fills up at the last bytes) must also leave the old file as it was.
TEST_F(FingerprintFile, FailedWriteOfTheLastBufferedBytesKeepsOldFile)
{
    const QString file = path(QStringLiteral("kept.fnp"));
    ASSERT_TRUE(CFingerprint::save(sampleProperties(), QFileInfo(file), descriptor(Record)));
    const QByteArray before = testsupport::readAll(file);
    FingerprintProperties changed = sampleProperties();
    changed.insert(InfoType::Description, QStringLiteral("never stored"));

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    limited.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool saved = CFingerprint::save(changed, QFileInfo(file), descriptor(Record));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(saved);
    EXPECT_EQ(testsupport::readAll(file), before);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("kept.fnp")});
}

} // namespace
