// Local files reached through the access manager that web pages use, in folders named in any
// bytes: the bytes the address names, or the error Qt's own file access would give.
#include "sandbox.h"

#include <qutils/filenames.h>
#include <qutils/localfileaccess.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace {

struct SReply
{
    bool finished = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    qint64 length = -1;
};

// What a request for `url` gets, read as a page reads it: as its data comes.
SReply fetch(qutils::CLocalFileAccess& access, const QUrl& url)
{
    std::unique_ptr<QNetworkReply> reply(access.get(QNetworkRequest(url)));
    SReply result;
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] { result.body += reply->readAll(); });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    // Qt's own file replies may have ended already.
    if (!reply->isFinished())
        loop.exec();
    result.finished = reply->isFinished();
    result.body += reply->readAll();
    result.error = reply->error();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    result.length = length.isValid() ? length.toLongLong() : -1;
    return result;
}

TEST(LocalFileAccess, FilesAreReadByTheBytesTheirAddressNames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray base = QFile::encodeName(dir.path());
    for (const char* folder : {"/inst\xE9", "/inst\xC3\xA9", "/plain"})
        ASSERT_TRUE(QDir().mkdir(qutils::fileNameFromBytes(base + folder))) << folder;
    // Two files whose names read alike to a decoder that replaces what is not UTF-8.
    ASSERT_TRUE(testsupport::writeFileNamed(base + "/inst\xE9/road.svg", "<svg>latin-1</svg>"));
    ASSERT_TRUE(testsupport::writeFileNamed(base + "/inst\xEF\xBF\xBD", "decoy"));
    ASSERT_TRUE(testsupport::writeFileNamed(base + "/inst\xC3\xA9/road.svg", "<svg>utf-8</svg>"));
    ASSERT_TRUE(testsupport::writeFileNamed(base + "/plain/road.svg", "<svg>plain</svg>"));

    const struct
    {
        const char* path;
        QNetworkReply::NetworkError error;
        QByteArray body;
    } cases[] = {
        {"/inst\xE9/road.svg", QNetworkReply::NoError, "<svg>latin-1</svg>"},
        {"/inst\xC3\xA9/road.svg", QNetworkReply::NoError, "<svg>utf-8</svg>"},
        {"/plain/road.svg", QNetworkReply::NoError, "<svg>plain</svg>"},
        {"/inst\xE9/missing.svg", QNetworkReply::ContentNotFoundError, ""},
        {"/inst\xE9", QNetworkReply::ContentOperationNotPermittedError, ""},
        {"/plain/missing.svg", QNetworkReply::ContentNotFoundError, ""},
    };
    qutils::CLocalFileAccess access;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const QUrl url = qutils::fileUrl(qutils::fileNameFromBytes(base + c.path));
        const SReply reply = fetch(access, url);
        ASSERT_TRUE(reply.finished);
        EXPECT_EQ(reply.error, c.error);
        EXPECT_EQ(reply.body, c.body);
        if (c.error == QNetworkReply::NoError) {
            EXPECT_EQ(reply.length, c.body.size());
        }
    }
}

// A reply given up before its data was read ends once, as cancelled, and a page may drop it.
TEST(LocalFileAccess, AnAbortedReplyEndsCancelled)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.path()) + "/caf\xE9.png";
    ASSERT_TRUE(testsupport::writeFileNamed(path, QByteArray(4096, 'p')));
    qutils::CLocalFileAccess access;
    std::unique_ptr<QNetworkReply> reply(access.get(QNetworkRequest(qutils::fileUrl(qutils::fileNameFromBytes(path)))));
    int finished = 0;
    QObject::connect(reply.get(), &QNetworkReply::finished, [&] { ++finished; });
    reply->abort();
    EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(reply->isFinished());
}

} // namespace
