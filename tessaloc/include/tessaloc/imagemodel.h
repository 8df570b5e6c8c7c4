#pragma once
// The list model behind every photo gallery: the photos of a folder with their analysis state,
// description and result, and thumbnails read on a thread of the model's own into a cache that
// all models of the process share. Thumbnails are pixmaps, so a QGuiApplication must exist.
//
// A thumbnail is kept for the file and the state it was read in (SFileStamp), not for its path.
// Each model looks at its photos anew, on its thread: a gallery page shown again reads a photo
// again when it was rewritten, replaced or still being copied when it was read before.
#include <tessaloc/filestamp.h>

#include <qutils/tessalocapi.h>

#include <QAbstractListModel>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QMetaType>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class CImageModel : public QAbstractListModel
{
    Q_OBJECT
public:
    typedef qutils::CTessalocAPI::SAnalysisResult SAnalysisResult;

    // One bit per state, so that a filter can combine them in a mask.
    enum State : int {
        Started = 4,
        Waiting = 8,
        VeryHigh = 16,
        High = 32,
        Medium = 64,
        Low = 128,
        NotFound = 256,     // analysed, no match
        Unanalysed = 512,   // the analysis failed: the photo excludes no camera
        Skipped = 1024      // left out by its EXIF camera, as the user asked
    };
    // The states of a photo whose analysis has ended.
    static constexpr int ResultStates = VeryHigh | High | Medium | Low | NotFound | Unanalysed | Skipped;

    // The roles lie above Qt's own, so that no standard view or delegate takes a thumbnail for
    // display text or a result for help text.
    enum Role : int {
        ImageRole = Qt::UserRole,   // the thumbnail, a QPixmap
        FileNameRole,               // QFileInfo::fileName as a person reads it (qutils::readableFileName)
        ItemStateRole,              // the stored state as an int, NoState when none
        DescriptionRole,            // the stored text, empty when none
        PathRole,                   // the absolute file path
        ResultRole,                 // the stored SAnalysisResult, a default one when none
        ThumbnailStateRole          // what became of the thumbnail, a ThumbnailState
    };

    // A cell tells a thumbnail still being read from one that will never come, and says why.
    enum ThumbnailState : int {
        ThumbnailLoading,     // asked for and not read yet (ImageRole: a transparent placeholder)
        ThumbnailShown,       // read (ImageRole: the thumbnail)
        ThumbnailTooLarge,    // refused: its decode would take more memory than a thumbnail may
        ThumbnailUnreadable   // the file cannot be read as a picture
    };

    // The roles a thumbnail's arrival changes.
    static inline const QVector<int> ThumbnailRoles{ImageRole, ThumbnailStateRole};

    // What ItemStateRole reads for a photo without a stored state.
    static constexpr int NoState = 2;
    // What state() reads for a photo without a stored state.
    static constexpr int NoStoredState = 1;
    // Bytes of thumbnails that the process keeps: about 490 cells of 175 x 195 pixels, several
    // screens of the gallery. They count towards the process's 1 GB beside the picture budget.
    static constexpr int DefaultCacheLimit = 64 * 1024 * 1024;

    explicit CImageModel(QObject* parent = nullptr);
    // Stops the thumbnail thread first.
    ~CImageModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The stored state of the row's photo, NoStoredState when none (or for a row out of range).
    int state(int row) const;

    // Replaces the photos under a model reset. States are cleared; texts and results stay with
    // the photos they belong to. Thumbnail requests of the old list are dropped, and the photos
    // are looked at again (their thumbnails as found before show meanwhile).
    void setFiles(QFileInfoList files);
    // The setters store under the row's photo, so a photo listed twice shares one value; a row
    // out of range changes nothing. A result has the photo looked at again, as setFiles does.
    void setState(int row, State state);
    void setText(int row, const QString& text);
    void setResult(int row, const SAnalysisResult& result);

    // The box thumbnails are read into. Until it is set, ImageRole gives a null pixmap and no
    // photo is read.
    void setThumbnailSize(const QSize& size);
    QSize thumbnailSize() const { return m_thumbnailSize; }

    // Ends the thumbnail thread: the photo being read is abandoned, queued requests are dropped
    // and no new ones are taken; cached thumbnails are still served. Later calls do nothing.
    void stopPixmapThread();
    // Photos requested and not yet delivered: at most one per photo, none after the stop.
    int pendingRequests() const;

    // The process-wide thumbnail cache, bounded by the bytes of its pixmaps. Lowering the limit
    // evicts the least recently used thumbnails at once.
    static int cacheLimit();
    static void setCacheLimit(int bytes);
    static int cacheUse();

    // A picture read upright at reduced size into the box, the way thumbnails are read; null when
    // it cannot be read, when its decode would take too much memory (then *tooLarge, if given,
    // is set), or when `abort` is set meanwhile (the read then stops at its next read from the
    // file). Any thread.
    static QImage readPicture(const QString& path, const QSize& box, const std::atomic<bool>& abort,
                              bool* tooLarge = nullptr);

private slots:
    // Takes what the thumbnail thread has read, on the GUI thread, where the rows are found.
    void deliverThumbnails();

private:
    // The thumbnail loop on a thread of its own. A joined std::thread rather than a QThread, so
    // that its end is ordered before the model's teardown in a way race checkers can follow.
    class CPixmapThread
    {
    public:
        explicit CPixmapThread(CImageModel* model);
        // Waits for the loop to end.
        ~CPixmapThread();
        CPixmapThread(const CPixmapThread&) = delete;
        CPixmapThread& operator=(const CPixmapThread&) = delete;

        void start();
        void wait();

    private:
        void run();

        CImageModel* m_model;
        std::thread m_thread;
    };

    struct SThumbnail
    {
        QPixmap pixmap;
        ThumbnailState state;
    };
    // The cached thumbnail of the file found under the path, or the placeholder; queues a request
    // unless that file was looked at since the list was set.
    SThumbnail thumbnail(const QString& path) const;
    // Asks the thumbnail thread for the photo, unless it is asked for already.
    void request(const QString& path) const;
    void emitChanged(const QString& path, const QVector<int>& roles);
    bool validRow(int row) const;
    void dropRequests();

    QFileInfoList m_files;
    QStringList m_paths;                      // absolute paths of m_files, computed once
    QHash<QString, QVector<int>> m_rows;      // rows by absolute path
    QHash<QString, State> m_states;
    QHash<QString, QString> m_texts;
    QHash<QString, SAnalysisResult> m_results;
    QSize m_thumbnailSize;
    QPixmap m_placeholder;

    // The file the thumbnail thread last found under each listed path; current until the list is
    // set again or a result is stored for the photo. GUI thread only.
    struct SKnownFile
    {
        SFileStamp stamp;
        bool current;
    };
    QHash<QString, SKnownFile> m_known;

    // Shared with the thumbnail thread under m_queueLock. A photo is pending from its request
    // until its thumbnail reaches the GUI thread, and is requested only once meanwhile.
    mutable std::mutex m_queueLock;
    mutable std::condition_variable m_wake;
    mutable QVector<QString> m_queue;         // served newest first
    mutable QSet<QString> m_pending;
    QSize m_requestSize;
    std::atomic<bool> m_stopped{false};       // written under m_queueLock; the reader polls it

    // A thumbnail read at `size` of the file found under the path (a null image when unreadable
    // or refused as too large); fromCache when it was cached already, for that very file.
    struct SReadThumbnail
    {
        QString path;
        QSize size;
        SFileStamp file;
        bool settled;
        QImage image;
        bool tooLarge;
        bool fromCache;
    };
    // Read and not yet taken by the GUI thread; under m_queueLock. The GUI thread collects them
    // on a timer that runs while requests are pending, so the thread never posts into the GUI
    // thread's event queue and hands its data over only under this lock.
    QVector<SReadThumbnail> m_read;
    QTimer* m_deliveryTimer;

    std::unique_ptr<CPixmapThread> m_thread;
};

Q_DECLARE_METATYPE(CImageModel::State)
