#pragma once
// Writes the PDF report of an analysis: small pictures of the photos in a temporary folder, the
// report as XHTML beside them, and the converter program's PDF, which replaces the destination
// only when everything succeeded.
#include <tessaloc/infotype.h>
#include <tessaloc/reportlayout.h>

#include <qutils/task.h>
#include <qutils/tessalocapi.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>
#include <mutex>

class CGeneratorTask : public qutils::CTask
{
    Q_OBJECT
public:
    typedef qutils::CTessalocAPI::SAnalysisResult SAnalysisResult;

    // Pictures fit this box.
    static constexpr int kPictureSize = 300;

    // The report task the analyze page runs under its progress dialog. photos: the photos to
    // report, in order (photos without a result, never analysed, are left out); filter: the
    // gallery filter entry that chose them (CAnalysisTally::Entry); results: every result of the
    // analysis by absolute path. The photos folder and the fingerprint file are taken from the
    // last-used paths now.
    // The outcome is read from the task once it has ended (outcome()).
    static std::shared_ptr<qutils::CTask> generate(const QList<QFileInfo>& photos, int filter,
                                                   const QMap<QString, SAnalysisResult>& results,
                                                   const QFileInfo& destination, const FingerprintProperties& properties);
    // The same, as its own type.
    static std::shared_ptr<CGeneratorTask> create(const QList<QFileInfo>& photos, int filter,
                                                  const QMap<QString, SAnalysisResult>& results,
                                                  const QFileInfo& destination, const FingerprintProperties& properties);
    ~CGeneratorTask() override;

    struct SOutcome
    {
        bool success = false;
        QString message; // the user's text of a failure
    };
    // How the run ended; a run that has not ended, or never ran, reads as a failure without text.
    SOutcome outcome() const;

    // Whether the analysis left out photos from other cameras by EXIF: their results then read as
    // skipped, not as failures. Off by default.
    void setSkipOtherCameras(bool skip) { m_skipOtherCameras = skip; }
    // Empty (the default): the converter installed beside the program.
    void setConverterPath(const QString& path) { m_converterPath = path; }
    // Where the temporary folder is made; empty (the default): the product's temporary folder.
    void setTemporaryRoot(const QString& folder) { m_temporaryRoot = folder; }
    // A run's temporary folder is removed after the run has ended, on a thread of its own
    // (qutils::CFolderRemovals); this waits until every such removal is done.
    static void waitForRemovals();

    QList<QFileInfo> photos() const { return m_photos; }
    // Filled by the run: the picture of each photo, same index.
    QList<QFileInfo> exportedPhotos() const { return m_exportedPhotos; }

    // Makes the small, upright picture of a photo, decoded at reduced size within the process's
    // decode budget, and reads the photo's EXIF texts on the way. False when no picture could be
    // written (also when `abort` is set while it waits for memory); the row then shows none.
    static bool exportPhoto(const QFileInfo& photo, const QFileInfo& picture, CReportLayout::SPhoto& row,
                            const std::atomic<bool>* abort = nullptr);

    // The user's text for a failure code of the run.
    static QString failureText(int code);

protected:
    void run() override;

private:
    CGeneratorTask(const QList<QFileInfo>& photos, int filter, const QMap<QString, SAnalysisResult>& results,
                   const QFileInfo& destination, const FingerprintProperties& properties);

    void generateReport(const QDir& folder);
    // Makes every picture on all processors; false when cancelled.
    bool exportPhotos(const QDir& folder);
    QString createHtml() const;
    void setResult(bool success, const QString& message);

    QList<QFileInfo> m_photos;
    int m_filter;
    QList<QFileInfo> m_exportedPhotos;
    QMap<QString, SAnalysisResult> m_results;
    bool m_skipOtherCameras = false;
    QFileInfo m_destination;
    FingerprintProperties m_properties;
    // Written by the run's thread, read by the one that started it.
    mutable std::mutex m_outcomeLock;
    SOutcome m_outcome;

    QString m_photosFolder;
    QString m_fingerprintFile;
    QString m_converterPath;
    QString m_temporaryRoot;
    QVector<CReportLayout::SPhoto> m_rows;
};
