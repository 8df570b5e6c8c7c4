#pragma once
// Helpers of the model tests: the shared photos, and waiting for thumbnails with a time-out so a
// thumbnail that never comes fails instead of hanging.
#include <tessaloc/imagemodel.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QSet>
#include <QSignalSpy>
#include <QSize>
#include <QTest>

#include <ostream>

inline void PrintTo(const QSize& size, std::ostream* out)
{
    *out << size.width() << " x " << size.height();
}

namespace modeltests {

// The photos of <data>/dresden/<folder> in name order; empty unless there are `count`.
inline QFileInfoList sharedPhotos(const QString& folder, int count)
{
    const QDir dir(QStringLiteral(TESSALOC_TEST_DATA_DIR "/dresden/") + folder);
    const QFileInfoList photos = dir.entryInfoList({QStringLiteral("*.JPG")}, QDir::Files, QDir::Name);
    return photos.size() == count ? photos : QFileInfoList();
}

// Thumbnails of the rows that arrived so far: every dataChanged carrying the image role.
class CThumbnailWatch
{
public:
    explicit CThumbnailWatch(CImageModel& model) : m_spy(&model, &QAbstractItemModel::dataChanged) {}

    QSet<int> arrivedRows()
    {
        for (const QList<QVariant>& signal : qAsConst(m_spy)) {
            const QVector<int> roles = signal.at(2).value<QVector<int>>();
            if (!roles.contains(CImageModel::ImageRole))
                continue;
            const int first = signal.at(0).toModelIndex().row();
            const int last = signal.at(1).toModelIndex().row();
            for (int row = first; row <= last; ++row)
                m_rows.insert(row);
        }
        m_spy.clear();
        return m_rows;
    }

    // Processes events until every row in `rows` has had its thumbnail, or the time is up.
    bool waitFor(const QSet<int>& rows, int timeoutMs = 120000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!arrivedRows().contains(rows)) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(10);
        }
        return true;
    }

    bool waitForAny(int timeoutMs = 120000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (arrivedRows().isEmpty()) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(10);
        }
        return true;
    }

    void reset()
    {
        m_spy.clear();
        m_rows.clear();
    }

private:
    QSignalSpy m_spy;
    QSet<int> m_rows;
};

inline QSet<int> allRows(const CImageModel& model)
{
    QSet<int> rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows.insert(row);
    return rows;
}

// Asks for every row's thumbnail, as a view painting them would.
inline void paintAll(const CImageModel& model)
{
    for (int row = 0; row < model.rowCount(); ++row)
        model.index(row).data(CImageModel::ImageRole);
}

// Lists the files at the cell size and reads every thumbnail, as a gallery showing them all does;
// false when not all came in time.
inline bool readThumbnails(CImageModel& model, const QFileInfoList& files, const QSize& size)
{
    model.setThumbnailSize(size);
    model.setFiles(files);
    CThumbnailWatch watch(model);
    paintAll(model);
    return watch.waitFor(allRows(model));
}

inline QPixmap thumbnail(const CImageModel& model, int row)
{
    return model.index(row).data(CImageModel::ImageRole).value<QPixmap>();
}

} // namespace modeltests
