#pragma once
// Web pages reach local files through a QNetworkAccessManager, whose file:// handling reads an
// address's path as UTF-8: a page or a picture in a folder whose name holds bytes that are not
// UTF-8 (filenames.h) would be looked for under another name and not found. This manager reads
// those files by the bytes their address names; every other request goes on as Qt serves it.
#include <QNetworkAccessManager>

namespace qutils {

class CLocalFileAccess : public QNetworkAccessManager
{
    Q_OBJECT
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice* outgoingData) override;
};

} // namespace qutils
