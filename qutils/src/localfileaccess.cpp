#include <qutils/localfileaccess.h>

#include <qutils/filenames.h>

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace qutils {

namespace {

// A local file's bytes, as Qt's own file replies give them (to a HEAD request too): its length
// first, then the data, or an error. Its signals come from the event loop, once the caller has
// connected to them.
class CLocalFileReply final : public QNetworkReply
{
public:
    CLocalFileReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request, const QString& path,
                    QObject* parent)
        : QNetworkReply(parent), m_file(path)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);

        const QFileInfo info(path);
        const QString shown = readableFileName(path);
        if (info.isDir()) {
            fail(ContentOperationNotPermittedError, QStringLiteral("Cannot open %1: Path is a directory").arg(shown));
            return;
        }
        if (!m_file.open(QIODevice::ReadOnly)) {
            fail(info.exists() ? ContentAccessDenied : ContentNotFoundError,
                 QStringLiteral("Error opening %1: %2").arg(shown, m_file.errorString()));
            return;
        }
        const qint64 size = m_file.size();
        setHeader(QNetworkRequest::ContentLengthHeader, size);
        QMetaObject::invokeMethod(
            this,
            [this, size] {
                if (isFinished())
                    return; // aborted meanwhile
                emit metaDataChanged();
                emit downloadProgress(size, size);
                emit readyRead();
                end();
            },
            Qt::QueuedConnection);
    }

    void abort() override
    {
        if (isFinished())
            return;
        m_file.close();
        setError(OperationCanceledError, QStringLiteral("Operation canceled"));
        emit errorOccurred(OperationCanceledError);
        end();
    }

    bool isSequential() const override { return true; }

    qint64 bytesAvailable() const override
    {
        return QNetworkReply::bytesAvailable() + (m_file.isOpen() ? m_file.bytesAvailable() : 0);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (!m_file.isOpen())
            return -1;
        const qint64 read = m_file.read(data, maxSize);
        return read == 0 && m_file.atEnd() ? -1 : read;
    }

private:
    void fail(NetworkError code, const QString& text)
    {
        setError(code, text);
        QMetaObject::invokeMethod(
            this,
            [this, code] {
                if (isFinished())
                    return;
                emit errorOccurred(code);
                end();
            },
            Qt::QueuedConnection);
    }

    void end()
    {
        if (isFinished())
            return;
        setFinished(true);
        emit finished();
    }

    QFile m_file;
};

} // namespace

QNetworkReply* CLocalFileAccess::createRequest(Operation operation, const QNetworkRequest& request,
                                               QIODevice* outgoingData)
{
    // Only where Qt would read another name than the address's bytes.
    if (operation == GetOperation || operation == HeadOperation) {
        const QUrl url = request.url();
        const QString path = localFileOf(url);
        if (!path.isEmpty() && path != url.toLocalFile())
            return new CLocalFileReply(operation, request, path, this);
    }
    return QNetworkAccessManager::createRequest(operation, request, outgoingData);
}

} // namespace qutils
