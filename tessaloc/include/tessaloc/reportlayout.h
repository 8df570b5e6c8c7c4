#pragma once
// The analysis report as one XHTML document: the fingerprint's properties, a summary of the
// results and one row per photo with its picture, result and EXIF texts. A pure function of its
// inputs; the report task gathers them and turns the document into a PDF.
#include <tessaloc/infotype.h>

#include <qutils/exifmetadata.h>
#include <qutils/tessalocapi.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

class CReportLayout
{
    // The report's texts share the report task's translation context.
    Q_DECLARE_TR_FUNCTIONS(CGeneratorTask)
public:
    typedef qutils::CTessalocAPI::SAnalysisResult SAnalysisResult;

    // A photo's result category. The values are the gallery's state bits, so a gallery filter
    // mask selects the same photos as the report.
    enum Category : int {
        VeryHigh = 16,
        High = 32,
        Medium = 64,
        Low = 128,
        NotFound = 256,    // analysed, no match
        Unanalysed = 512,  // the analysis failed: no camera is excluded
        Skipped = 1024     // from another camera by its EXIF, left out as the user asked
    };

    struct SCounts
    {
        int veryHigh = 0;
        int high = 0;
        int medium = 0;
        int low = 0;
        int notFound = 0;
        int unanalysed = 0;
        int skipped = 0;
        // The photos the engine compared with the fingerprint.
        int analysed() const { return veryHigh + high + medium + low + notFound; }
    };

    // One row of the photo table.
    struct SPhoto
    {
        QString path;     // absolute path of the photo
        QString picture;  // absolute path of its small picture; empty when none could be made
        bool exifRead = false;
        EXIFMetadataTexts exif;
    };

    struct SInput
    {
        QString versionText;
        QDateTime generated;
        QString fingerprintFile;      // absolute path
        FingerprintProperties properties;
        QString photosFolder;         // absolute path, without a trailing "/"
        int filter = 0;               // the gallery filter that chose the photos (CAnalysisTally::Entry)
        bool skipOtherCameras = false;  // the analysis left out photos of other cameras by EXIF
        QMap<QString, SAnalysisResult> results;  // every analysed photo by absolute path
        QList<SPhoto> photos;         // the rows, in order
    };

    // A photo counts as found only when its analysis succeeded and matched; then its
    // probability chooses among VeryHigh (>= 0.999), High (>= 0.995), Medium (>= 0.99) and Low.
    // A success without a match is NotFound. A failure is Unanalysed, except the refusal of a
    // photo from another camera when the analysis was asked to skip those: Skipped. (The engine
    // tells a camera difference in a match as a remark only, so that code means the skip.)
    static Category category(const SAnalysisResult& result, bool skipOtherCameras);
    static SCounts countResults(const QMap<QString, SAnalysisResult>& results, bool skipOtherCameras);

    // "Tessaloc Report", translated.
    static QString title();
    // The report filter's text; empty (and a debug-log line) for an unknown filter.
    static QString filterText(int filter);
    // The EXIF properties shown per photo, in order.
    static const QList<EXIFMetadataProperty>& exifProperties();

    // The text with the spaces that HTML would collapse (at either end, after another space, or
    // at the start of a path's part) turned into no-break spaces, so that a name shows every
    // space it has.
    static QString nonCollapsingSpaces(const QString& text);

    // The whole document. Every text from outside the program (paths, properties, EXIF) is
    // escaped, so the document stays well-formed XHTML whatever the photos carry.
    static QString html(const SInput& input);
};
