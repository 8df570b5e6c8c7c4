#include "sandbox.h"

#include <qutils/debuglog.h>
#include <qutils/filenames.h>
#include <qutils/utilities.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace {

// Names as a folder may hold them, and how a person reads each.
const struct SNameCase
{
    QByteArray bytes;
    QString readable;
} kNames[] = {
    {"caf\xE9.jpg", QStringLiteral("caf\\xE9.jpg")},
    {"caf\xEF\xBF\xBD.jpg", QStringLiteral("caf\uFFFD.jpg")},
    {"caf\xC3\xA9.jpg", QStringLiteral("caf\u00E9.jpg")},
    {"cafe\xCC\x81.jpg", QStringLiteral("cafe\u0301.jpg")},
    {"\xFF\xFE.JPG", QStringLiteral("\\xFF\\xFE.JPG")},
    {"x\xED\xB2\x80.jpg", QStringLiteral("x\\xED\\xB2\\x80.jpg")},
    {"\xF0\x9F\x92\x80.png", QStringLiteral("\U0001F480.png")},
    {"\xE4\xB8\xAD\xE6\x96\x87.jpg", QStringLiteral("\u4E2D\u6587.jpg")},
    {"\xEF\xBB\xBF" "bom.jpg", QStringLiteral("\uFEFFbom.jpg")}, // a byte-order mark is part of the name
    {"a%20b&amp;<b>.jpg", QStringLiteral("a%20b&amp;<b>.jpg")},
    // Backslashes stay as they are, unless one would read as the start of an escaped byte.
    {"back\\slash.jpg", QStringLiteral("back\\slash.jpg")},
    {"\\\\server\\share.jpg", QStringLiteral("\\\\server\\share.jpg")},
    {"caf\\xE9.jpg", QStringLiteral("caf\\\\xE9.jpg")},
    {"caf\\xe9.jpg", QStringLiteral("caf\\\\xe9.jpg")},
    {"caf\\\xE9.jpg", QStringLiteral("caf\\\\\\xE9.jpg")},
    {"\\\\\xE9", QStringLiteral("\\\\\\\\\\xE9")},
    {"\\xyz\xE9", QStringLiteral("\\xyz\\xE9")},
    {"", QString()},
};

} // namespace

TEST(FileNameBytes, NamesRoundTripAndReadApart)
{
    QSet<QString> texts;
    QSet<QString> readables;
    for (const SNameCase& c : kNames) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        const QString text = qutils::fileNameFromBytes(c.bytes);
        EXPECT_EQ(qutils::fileNameToBytes(text), c.bytes);
        EXPECT_EQ(qutils::readableFileName(text), c.readable);
        // The engine's wide text carries the same bytes.
        EXPECT_EQ(qutils::toQString(qutils::toWString(text)), text);
        texts.insert(text);
        readables.insert(c.readable);
    }
    const int count = int(sizeof kNames / sizeof kNames[0]);
    EXPECT_EQ(texts.size(), count);
    EXPECT_EQ(readables.size(), count);
}

// Qt reaches the file system through its locale codec: with it installed, Qt's own listing and
// opening of files follow the bytes too, also when text passes the codec in pieces.
TEST(FileNameBytes, QtTakesTheBytesThroughItsLocaleCodec)
{
    qutils::installFileNameCodec();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSet<QByteArray> written;
    for (const SNameCase& c : kNames) {
        if (c.bytes.isEmpty())
            continue;
        EXPECT_EQ(QFile::decodeName(c.bytes), qutils::fileNameFromBytes(c.bytes));
        EXPECT_EQ(QFile::encodeName(qutils::fileNameFromBytes(c.bytes)), c.bytes);
        ASSERT_TRUE(testsupport::writeFileNamed(QFile::encodeName(dir.path()) + '/' + c.bytes, c.bytes));
        written.insert(c.bytes);
    }
    QSet<QByteArray> read;
    QDirIterator entries(dir.path(), QDir::Files);
    while (entries.hasNext()) {
        const QString path = entries.next();
        read.insert(testsupport::readAll(path));
        EXPECT_TRUE(QFileInfo(path).isFile());
    }
    EXPECT_EQ(read, written);

    QByteArray all;
    QString whole;
    for (const SNameCase& c : kNames) {
        all += c.bytes + '/';
        whole += qutils::fileNameFromBytes(c.bytes) + QLatin1Char('/');
    }
    QTextCodec* codec = QTextCodec::codecForLocale();
    for (const int piece : {1, 2, 3, 5}) {
        SCOPED_TRACE(piece);
        std::unique_ptr<QTextDecoder> decoder(codec->makeDecoder());
        std::unique_ptr<QTextEncoder> encoder(codec->makeEncoder());
        QString decoded;
        QByteArray encoded;
        for (int i = 0; i < all.size(); i += piece)
            decoded += decoder->toUnicode(all.constData() + i, std::min(piece, all.size() - i));
        for (int i = 0; i < whole.size(); i += piece)
            encoded += encoder->fromUnicode(whole.constData() + i, std::min(piece, whole.size() - i));
        EXPECT_EQ(decoded, whole);
        EXPECT_EQ(encoded, all);
    }
}

TEST(FileNameBytes, FileUrlKeepsTheBytes)
{
    EXPECT_EQ(qutils::fileUrl(qutils::fileNameFromBytes("/tmp/caf\xE9 x.jpg")).toEncoded(),
              QByteArray("file:///tmp/caf%E9%20x.jpg"));
    for (const QString& path : {QStringLiteral("/tmp/caf\u00E9 x.jpg"), QStringLiteral("/a/back\\slash#1?.jpg"),
                                QStringLiteral("/\u4E2D\u6587/%20&amp;.png")}) {
        SCOPED_TRACE(path.toStdString());
        const QUrl url = qutils::fileUrl(path);
        EXPECT_TRUE(url.isValid());
        EXPECT_EQ(url.toLocalFile(), path);
        EXPECT_EQ(url, QUrl::fromLocalFile(path));
    }
    EXPECT_TRUE(qutils::fileUrl(QString()).isEmpty());
}

// An address read back names the very bytes it was made from; one of another host or scheme
// names no local file.
TEST(FileNameBytes, LocalFileOfAnAddressIsTheFileItWasMadeFrom)
{
    for (const SNameCase& name : kNames) {
        const QString path = qutils::fileNameFromBytes("/tmp/dir\xE9/" + name.bytes);
        SCOPED_TRACE(name.readable.toStdString());
        EXPECT_EQ(qutils::localFileOf(qutils::fileUrl(path)), path);
        EXPECT_EQ(qutils::localFileOf(QUrl::fromEncoded(qutils::fileUrl(path).toEncoded())), path);
    }
    const struct
    {
        const char* url;
        QByteArray path;
    } cases[] = {
        {"file:///tmp/caf%C3%A9.jpg", "/tmp/caf\xC3\xA9.jpg"},
        {"file://localhost/tmp/a%E9/b", "/tmp/a\xE9/b"},
        {"file:///tmp/a%2Fb", "/tmp/a/b"},
        {"file://server/share/a.jpg", ""},
        {"https://help.example/a%E9.html", ""},
        {"qrc:///Tessaloc/helpStyle.css", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qutils::localFileOf(QUrl::fromEncoded(c.url)), qutils::fileNameFromBytes(c.path)) << c.url;
    EXPECT_TRUE(qutils::localFileOf(QUrl()).isEmpty());
}

// The log file is UTF-8: a byte that is not would reach it as U+FFFD, the same for all.
TEST(FileNameBytes, TheLogNamesTheBytes)
{
    testsupport::LogCapture log;
    QUTILS_LOG(qutils::LevelWarning) << "cannot read " << qutils::fileNameFromBytes("/tmp/caf\xE9.jpg");
    EXPECT_TRUE(log.text().contains(QStringLiteral("cannot read /tmp/caf\\xE9.jpg"))) << log.text().toStdString();
}
