#include <tessaloc/imagemodel.h>

#include <qutils/debuglog.h>
#include <qutils/filenames.h>
#include <qutils/inputfile.h>
#include <qutils/picturedecode.h>

#include <QCache>
#include <QCoreApplication>
#include <QImageIOHandler>
#include <QImageReader>

#include <algorithm>
#include <climits>
#include <exception>

#include <sys/stat.h>

namespace {

// A thumbnail or preview never takes more than this for one decode (a picture of 128 million
// pixels decoded whole), nor more than the process's picture budget; a JPEG, read at an eighth
// of its size, may be far larger.
constexpr qint64 kMaxDecodeBytes = qint64(512) << 20;
// The cache never shrinks below a few thumbnails, so a thumbnail always fits and is not read
// again at every paint.
constexpr int kMinCacheLimit = 1024 * 1024;
// A thumbnail shows at most this long after it was read; those read meanwhile arrive together.
constexpr int kDeliveryIntervalMs = 30;

// A thumbnail is kept for the file it was read from, in the state it was in, not for the path:
// a photo rewritten or replaced under its name, or one that was still being copied, is another
// key, read anew. Hard links of one photo share their thumbnail.
struct SThumbnailKey
{
    SFileStamp file;
    QSize size;
    bool operator==(const SThumbnailKey& other) const { return size == other.size && file == other.file; }
};

uint qHash(const SThumbnailKey& key, uint seed = 0)
{
    return qHash(key.file, seed) ^ (uint(key.size.width()) * 65599u + uint(key.size.height()));
}

struct SCachedThumbnail
{
    QPixmap pixmap;   // null unless shown
    CImageModel::ThumbnailState state;
    // The file's stamp was settled when it was read: an equal stamp later means the same bytes.
    bool settled;
};

// Every model of the process shares it. Pixmaps go in and out only on the GUI thread; the
// thumbnail threads only ask whether a photo is there.
struct SThumbnailCache
{
    std::mutex lock;
    QCache<SThumbnailKey, SCachedThumbnail> pixmaps{CImageModel::DefaultCacheLimit};
};

void releaseThumbnails();

SThumbnailCache& thumbnailCache()
{
    // Never destroyed with the statics: its pixmaps go while the application object still
    // exists, through the post routine.
    static SThumbnailCache* cache = [] {
        auto* created = new SThumbnailCache;
        qAddPostRoutine(releaseThumbnails);
        return created;
    }();
    return *cache;
}

void releaseThumbnails()
{
    SThumbnailCache& cache = thumbnailCache();
    std::lock_guard<std::mutex> lock(cache.lock);
    cache.pixmaps.clear();
}

int thumbnailCost(const QPixmap& pixmap)
{
    const qint64 overhead = 64 + qint64(sizeof(SThumbnailKey));
    const qint64 bytes = pixmap.isNull() ? 0 : qint64(pixmap.width()) * pixmap.height() * pixmap.depth() / 8;
    return int(qMin<qint64>(bytes + overhead, INT_MAX));
}

// Whether the thumbnail of the file in this state is cached and may stand for it: one read while
// the file was being written may not.
bool cacheHoldsSettled(const SThumbnailKey& key)
{
    SThumbnailCache& cache = thumbnailCache();
    std::lock_guard<std::mutex> lock(cache.lock);
    const SCachedThumbnail* found = cache.pixmaps.object(key);
    return found && found->settled;
}

bool cacheLookup(const SThumbnailKey& key, SCachedThumbnail& thumbnail)
{
    SThumbnailCache& cache = thumbnailCache();
    std::lock_guard<std::mutex> lock(cache.lock);
    const SCachedThumbnail* found = cache.pixmaps.object(key);
    if (!found)
        return false;
    thumbnail = *found;
    return true;
}

void cacheInsert(const SThumbnailKey& key, const SCachedThumbnail& thumbnail)
{
    SThumbnailCache& cache = thumbnailCache();
    // Evicted pixmaps are deleted under the lock; that is fine on the GUI thread.
    std::lock_guard<std::mutex> lock(cache.lock);
    cache.pixmaps.insert(key, new SCachedThumbnail(thumbnail), thumbnailCost(thumbnail.pixmap));
}

// The file a picture is read from: its stamp when it was opened, and whether that was settled.
struct SOpenedFile
{
    SFileStamp stamp;
    bool settled = true;
};

// The picture upright, decoded straight at the size that fits the box after it is turned: the
// decoder scales (JPEG by 1/2, 1/4 or 1/8 while it decodes), the reader turns it by the
// orientation the file records. A null image when the file cannot be read; *tooLarge (when
// asked) tells whether its decode was refused for the memory it would take; *opened (when asked)
// receives the stamp of the file read, left as it is when none was opened.
QImage readThumbnail(const QString& path, const QSize& box, const std::atomic<bool>& abort, bool* tooLarge = nullptr,
                     SOpenedFile* opened = nullptr)
{
    bool large = false;
    if (tooLarge)
        *tooLarge = false;
    // Every picture that cannot be shown is named in the log, after what its decoder said.
    const auto unreadable = [&path] {
        QUTILS_LOG(qutils::LevelWarning) << "Not shown, it cannot be read as a picture: " << path;
        return QImage();
    };
    // A named pipe or device would block the thread on open or read.
    if (!QFileInfo(path).isFile())
        return unreadable();
    // A read given up on a page change ends inside the decoder, which then warns of data that
    // ends early: no damage of the photo, so not written.
    qutils::CHeldQtMessages messages;
    // Read, not mapped, so that none of the file's pages stay resident; given up at the next read
    // once the flag is set.
    qutils::CUnmappedFile file(path, &abort);
    QImage image;
    if (file.open(QIODevice::ReadOnly)) {
        struct stat status = {};
        if (opened && ::fstat(file.handle(), &status) == 0) {
            opened->stamp = SFileStamp::of(status);
            opened->settled = opened->stamp.settled();
        }
        QImageReader reader(&file);
        reader.setAutoTransform(true);
        const QSize full = reader.size();
        if (!full.isEmpty()) {
            const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
            const QSize scaled = full.scaled(turned ? box.transposed() : box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
            image = qutils::readPictureWithinBudget(reader, scaled, kMaxDecodeBytes, &abort, &large);
        }
    }
    if (abort.load()) {
        messages.drop();
        return QImage();
    }
    messages.keep(path);
    if (tooLarge)
        *tooLarge = large;
    if (image.isNull() && !large)
        return unreadable();
    return image;
}

} // namespace

CImageModel::CPixmapThread::CPixmapThread(CImageModel* model) : m_model(model)
{
}

CImageModel::CPixmapThread::~CPixmapThread()
{
    wait();
}

void CImageModel::CPixmapThread::start()
{
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::exception& e) {
        QUTILS_LOG(qutils::LevelError) << "thumbnail thread not started: " << e.what();
    }
}

void CImageModel::CPixmapThread::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

void CImageModel::CPixmapThread::run()
{
    CImageModel* model = m_model;
    for (;;) {
        QString path;
        QSize size;
        bool tooLarge = false;
        {
            std::unique_lock<std::mutex> lock(model->m_queueLock);
            model->m_wake.wait(lock, [model] { return model->m_stopped.load() || !model->m_queue.isEmpty(); });
            if (model->m_stopped.load())
                return;
            path = model->m_queue.takeLast();
            size = model->m_requestSize;
        }
        try {
            // Looked at here, off the GUI thread: a slow folder holds up only this thread. Opened
            // (never a pipe or a device), so that a network file system tells its current state.
            SOpenedFile file;
            {
                const qutils::CInputFile input(path);
                file.stamp = SFileStamp::of(input.status());
                file.settled = file.stamp.settled();
            }
            const bool cached = cacheHoldsSettled({file.stamp, size});
            const QImage image = cached ? QImage() : readThumbnail(path, size, model->m_stopped, &tooLarge, &file);
            std::lock_guard<std::mutex> lock(model->m_queueLock);
            if (model->m_stopped.load())
                return;
            model->m_read.append({path, size, file.stamp, file.settled, image, tooLarge, cached});
        } catch (const std::exception& e) {
            QUTILS_LOG(qutils::LevelError) << "thumbnail of " << path << " failed: " << e.what();
        } catch (...) {
            QUTILS_LOG(qutils::LevelError) << "thumbnail of " << path << " failed";
        }
    }
}

CImageModel::CImageModel(QObject* parent) : QAbstractListModel(parent)
{
    qRegisterMetaType<QVector<int>>("QVector<int>");
    qRegisterMetaType<CImageModel::State>("CImageModel::State");
    qRegisterMetaType<QFileInfoList>("QFileInfoList");
    thumbnailCache();
    m_deliveryTimer = new QTimer(this);
    m_deliveryTimer->setInterval(kDeliveryIntervalMs);
    QUTILS_CHECK(connect(m_deliveryTimer, &QTimer::timeout, this, &CImageModel::deliverThumbnails));
    m_thread = std::make_unique<CPixmapThread>(this);
    m_thread->start();
}

CImageModel::~CImageModel()
{
    stopPixmapThread();
}

int CImageModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_files.size();
}

QVariant CImageModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() != 0 || index.row() < 0 || index.row() >= m_files.size())
        return QVariant();
    const QString& path = m_paths.at(index.row());
    switch (role) {
    case ImageRole:
        return thumbnail(path).pixmap;
    case ThumbnailStateRole:
        return int(thumbnail(path).state);
    case FileNameRole:
        return qutils::readableFileName(m_files.at(index.row()).fileName());
    case ItemStateRole: {
        const auto found = m_states.constFind(path);
        return found == m_states.constEnd() ? NoState : int(*found);
    }
    case DescriptionRole:
        return m_texts.value(path);
    case PathRole:
        return path;
    case ResultRole:
        return QVariant::fromValue(m_results.value(path));
    default:
        return QVariant();
    }
}

Qt::ItemFlags CImageModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractListModel::flags(index);
    if (index.isValid())
        flags |= Qt::ItemIsEditable;
    return flags;
}

QHash<int, QByteArray> CImageModel::roleNames() const
{
    return {{ImageRole, "image"},         {FileNameRole, "fileName"}, {ItemStateRole, "itemState"},
            {DescriptionRole, "description"}, {PathRole, "path"},         {ResultRole, "result"},
            {ThumbnailStateRole, "thumbnailState"}};
}

int CImageModel::state(int row) const
{
    if (!validRow(row))
        return NoStoredState;
    const auto found = m_states.constFind(m_paths.at(row));
    return found == m_states.constEnd() ? NoStoredState : int(*found);
}

void CImageModel::setFiles(QFileInfoList files)
{
    beginResetModel();
    m_files = std::move(files);
    m_paths.clear();
    m_paths.reserve(m_files.size());
    m_rows.clear();
    for (int row = 0; row < m_files.size(); ++row) {
        m_paths.append(qutils::absolutePathAsWritten(m_files.at(row).filePath()));
        m_rows[m_paths.last()].append(row);
    }
    m_states.clear();
    // What was found under the photos still listed shows again while they are looked at anew.
    QHash<QString, SKnownFile> known;
    for (const QString& path : qAsConst(m_paths)) {
        const auto found = m_known.constFind(path);
        if (found != m_known.constEnd())
            known.insert(path, {found->stamp, false});
    }
    m_known.swap(known);
    dropRequests();
    endResetModel();
}

void CImageModel::setState(int row, State state)
{
    if (!validRow(row)) {
        QUTILS_LOG(qutils::LevelDebug) << "Invalid item index";
        return;
    }
    m_states.insert(m_paths.at(row), state);
    emitChanged(m_paths.at(row), {ItemStateRole});
}

void CImageModel::setText(int row, const QString& text)
{
    if (!validRow(row))
        return;
    m_texts.insert(m_paths.at(row), text);
    emitChanged(m_paths.at(row), {DescriptionRole});
}

void CImageModel::setResult(int row, const SAnalysisResult& result)
{
    if (!validRow(row))
        return;
    const QString& path = m_paths.at(row);
    m_results.insert(path, result);
    // The analysis has just read the photo: the file its cell shows is looked at again, so that
    // the picture beside the result is of the photo analysed.
    const auto known = m_known.find(path);
    if (known != m_known.end())
        known->current = false;
    emitChanged(path, {ResultRole});
}

void CImageModel::setThumbnailSize(const QSize& size)
{
    if (size == m_thumbnailSize)
        return;
    m_thumbnailSize = size;
    m_placeholder = QPixmap();
    if (!size.isEmpty()) {
        m_placeholder = QPixmap(size);
        m_placeholder.fill(Qt::transparent);
    }
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_requestSize = size;
        m_queue.clear();
        m_pending.clear();
    }
    if (!m_files.isEmpty())
        emit dataChanged(index(0), index(m_files.size() - 1), ThumbnailRoles);
}

void CImageModel::stopPixmapThread()
{
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        if (m_stopped.load())
            return;
        m_stopped.store(true);
        m_queue.clear();
        m_pending.clear();
    }
    m_wake.notify_all();
    m_thread->wait();
}

int CImageModel::pendingRequests() const
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    return m_pending.size();
}

int CImageModel::cacheLimit()
{
    SThumbnailCache& cache = thumbnailCache();
    std::lock_guard<std::mutex> lock(cache.lock);
    return cache.pixmaps.maxCost();
}

void CImageModel::setCacheLimit(int bytes)
{
    SThumbnailCache& cache = thumbnailCache();
    std::lock_guard<std::mutex> lock(cache.lock);
    cache.pixmaps.setMaxCost(qMax(bytes, kMinCacheLimit));
}

int CImageModel::cacheUse()
{
    SThumbnailCache& cache = thumbnailCache();
    std::lock_guard<std::mutex> lock(cache.lock);
    return cache.pixmaps.totalCost();
}

QImage CImageModel::readPicture(const QString& path, const QSize& box, const std::atomic<bool>& abort, bool* tooLarge)
{
    if (box.isEmpty()) {
        if (tooLarge)
            *tooLarge = false;
        return QImage();
    }
    return readThumbnail(path, box, abort, tooLarge);
}

CImageModel::SThumbnail CImageModel::thumbnail(const QString& path) const
{
    if (m_thumbnailSize.isEmpty())
        return {QPixmap(), ThumbnailLoading};
    const auto known = m_known.constFind(path);
    if (known != m_known.constEnd()) {
        SCachedThumbnail cached;
        if (cacheLookup({known->stamp, m_thumbnailSize}, cached)) {
            // Shown while the file is looked at again.
            if (!known->current)
                request(path);
            return {cached.pixmap, cached.state};
        }
    }
    request(path);
    return {m_placeholder, ThumbnailLoading};
}

void CImageModel::request(const QString& path) const
{
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        if (!m_stopped.load() && !m_pending.contains(path)) {
            m_pending.insert(path);
            m_queue.append(path);
            queued = true;
        }
    }
    if (queued) {
        m_wake.notify_all();
        if (!m_deliveryTimer->isActive())
            m_deliveryTimer->start();
    }
}

void CImageModel::deliverThumbnails()
{
    QVector<SReadThumbnail> read;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        read.swap(m_read);
        for (const SReadThumbnail& thumbnail : qAsConst(read))
            if (thumbnail.size == m_requestSize)
                m_pending.remove(thumbnail.path);
        if (m_pending.isEmpty())
            m_deliveryTimer->stop();
    }
    for (const SReadThumbnail& thumbnail : qAsConst(read)) {
        if (!thumbnail.fromCache) {
            const ThumbnailState state = !thumbnail.image.isNull() ? ThumbnailShown
                : thumbnail.tooLarge                               ? ThumbnailTooLarge
                                                                   : ThumbnailUnreadable;
            cacheInsert({thumbnail.file, thumbnail.size}, {QPixmap::fromImage(thumbnail.image), state, thumbnail.settled});
        }
        if (!m_rows.contains(thumbnail.path))
            continue;
        m_known.insert(thumbnail.path, {thumbnail.file, true});
        if (thumbnail.size == m_thumbnailSize)
            emitChanged(thumbnail.path, ThumbnailRoles);
    }
}

void CImageModel::emitChanged(const QString& path, const QVector<int>& roles)
{
    const auto rows = m_rows.constFind(path);
    if (rows == m_rows.constEnd())
        return;
    for (int row : *rows)
        emit dataChanged(index(row), index(row), roles);
}

bool CImageModel::validRow(int row) const
{
    return row >= 0 && row < m_paths.size();
}

void CImageModel::dropRequests()
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_queue.clear();
    m_pending.clear();
}
