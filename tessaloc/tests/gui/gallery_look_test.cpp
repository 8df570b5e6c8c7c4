// The gallery in the main window as a person sees it, at a large and a small screen: the shared
// photos in their result colours, every visible cell with its thumbnail, a hovered cell with its
// buttons inside the cell, and the preview inside the gallery. With TESSALOC_SHOTS_DIR set, the
// results come from a real analysis against a fingerprint learned from five flat fields of
// device 0, and the window is saved there as pictures to look at.
#include "windowtestsupport.h"

#include <tessaloc/fingerprint.h>
#include <tessaloc/gui/galleryitem.h>
#include <tessaloc/gui/gallerywidget.h>
#include <tessaloc/gui/mainwindow.h>
#include <tessaloc/gui/pagefunctions.h>
#include <tessaloc/multiplethreadanalyzer.h>
#include <tessaloc/analysistally.h>

#include <qcontrols/combobox.h>
#include <qcontrols/imageview.h>
#include <qcontrols/richtextbutton.h>

#include <qutils/resultcodes.h>

#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

using testsupport::analysisResult;
using windowtests::waitUntil;
typedef qutils::CTessalocAPI::SAnalysisResult SAnalysisResult;

namespace {

struct SScreen
{
    QSize size;
    double scale;
    const char* name;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const SScreen& c, std::ostream* out)
{
    *out << c.name;
}

// Results of the shared photos as an analysis gives them: device 0 matches, device 1 does not,
// one photo could not be read.
SAnalysisResult tableResult(const QFileInfo& photo, int row)
{
    if (row == 25)
        return analysisResult(false, 0, 0, Error::BrokenImage);
    if (photo.fileName().contains(QLatin1String("_1_")))
        return analysisResult(false, 0.0, 0.0009 * (row % 5), Error::Success);
    const double probabilities[] = {0.9999, 0.9991, 0.997, 0.9925, 0.96};
    return analysisResult(true, probabilities[row % 5], 0.02 + 0.01 * (row % 5), Error::Success);
}

class GalleryLook : public ::testing::TestWithParam<SScreen>
{
protected:
    void SetUp() override
    {
        const SScreen& screen = GetParam();
        m_photos = windowtests::sharedPhotos(QStringLiteral("ff-jpg"), 20) +
                   windowtests::sharedPhotos(QStringLiteral("nat-jpg"), 6);
        if (m_photos.size() != 26)
            GTEST_SKIP() << "shared photos not found under " TESSALOC_TEST_DATA_DIR;
        m_window = windowtests::makeWindow(screen.scale, screen.size);

        // A page the way the analysing page lays out its gallery: a title, the filter box, the
        // grid and a row of buttons.
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        m_title = new QLabel(QStringLiteral("Analyzing selected photos"));
        m_title->setObjectName(QStringLiteral("lbTitle"));
        m_tally = CAnalysisTally(m_photos.size());
        m_filter = createGalleryFilterComboBox(m_tally);
        auto* row = new QHBoxLayout;
        row->addWidget(m_title, 1);
        row->addWidget(m_filter, 0, Qt::AlignRight);
        layout->addLayout(row);
        m_gallery = new CGalleryWidget(page, true);
        layout->addWidget(m_gallery, 1);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        m_report = createRichTextButtonWithDescription(QStringLiteral("Generate Report"),
                                                       CAnalysisTally::allPhotosText(m_photos.size()),
                                                       QIcon(), QStringLiteral("btnNavigateSaveReport"));
        buttons->addWidget(m_report);
        layout->addLayout(buttons);
        m_window->setScreen(page);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_gallery->setFiles(m_photos);
    }

    // The state and text a page that analyses gives a finished photo.
    void showResult(int row, const SAnalysisResult& result)
    {
        const CAnalysisTally::SOutcome outcome = m_tally.record(result);
        m_gallery->imageModel()->setResult(row, result);
        m_gallery->imageModel()->setText(row, outcome.text);
        m_gallery->imageModel()->setState(row, CImageModel::State(outcome.state));
    }

    void analyse()
    {
        if (!shotsFolder().isEmpty()) {
            analyseForReal();
            return;
        }
        for (int row = 0; row < m_photos.size(); ++row)
            showResult(row, tableResult(m_photos.at(row), row));
    }

    // Learns from five flat fields of device 0 and tests all 26 photos, as the pages do.
    void analyseForReal()
    {
        QTemporaryDir dir;
        const QFileInfo fingerprintFile(dir.filePath(QStringLiteral("device0.fnp")));
        ASSERT_EQ(int(CFingerprint::create(m_photos.mid(0, 5), fingerprintFile, nullptr)), int(Error::Success));
        Error code;
        std::shared_ptr<CFingerprint> fingerprint = CFingerprint::load(fingerprintFile, code);
        ASSERT_TRUE(fingerprint);
        CMultipleThreadAnalyzer analyzer(m_photos, fingerprint, false);
        bool finished = false;
        QObject::connect(&analyzer, &CMultipleThreadAnalyzer::imageStarted, m_gallery,
                         [this](int index) { m_gallery->imageModel()->setState(index, CImageModel::Started); });
        QObject::connect(&analyzer, &CMultipleThreadAnalyzer::imageFinished, m_gallery, [this, &analyzer](int index) {
            showResult(index, analyzer.result(m_photos.at(index).absoluteFilePath()));
        });
        QObject::connect(&analyzer, &CMultipleThreadAnalyzer::finished, [&] { finished = true; });
        for (int row = 0; row < m_photos.size(); ++row)
            m_gallery->imageModel()->setState(row, CImageModel::Waiting);
        analyzer.start();
        ASSERT_TRUE(waitUntil([&] { return finished; }, 600000));
    }

    bool visibleThumbnailsArrived() const
    {
        const QRect area = m_gallery->viewport()->rect();
        for (int row = 0; row < m_gallery->model()->rowCount(); ++row) {
            const QModelIndex index = m_gallery->model()->index(row, 0);
            if (!area.intersects(m_gallery->visualRect(index)))
                continue;
            const QPixmap thumbnail = index.data(CImageModel::ImageRole).value<QPixmap>();
            if (thumbnail.isNull() || thumbnail.hasAlphaChannel())
                return false;
        }
        return true;
    }

    CGalleryItem* hover(int row)
    {
        const QPoint at = m_gallery->visualRect(m_gallery->model()->index(row, 0)).center();
        QMouseEvent move(QEvent::MouseMove, at, m_gallery->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(m_gallery->viewport(), &move);
        CGalleryItem* item = m_gallery->liveItem(m_gallery->model()->index(row, 0));
        if (item) {
            QEvent enter(QEvent::Enter);
            QCoreApplication::sendEvent(item->content(), &enter);
            QTest::qWait(300);
        }
        return item;
    }

    static QString shotsFolder() { return qEnvironmentVariable("TESSALOC_SHOTS_DIR"); }

    void shoot(const QString& name)
    {
        const QString folder = shotsFolder();
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        EXPECT_TRUE(m_window->grab().save(QStringLiteral("%1/%2-%3.png").arg(folder, name, QLatin1String(GetParam().name))));
    }

    static QRect inWindow(const QWidget* widget, const QWidget* window)
    {
        return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
    }

    QFileInfoList m_photos;
    std::unique_ptr<CMainWindow> m_window;
    CAnalysisTally m_tally{0};
    QLabel* m_title = nullptr;
    qcontrols::CComboBox* m_filter = nullptr;
    CGalleryWidget* m_gallery = nullptr;
    qcontrols::CRichTextButton* m_report = nullptr;
};

} // namespace

TEST_P(GalleryLook, ResultColoursHoverAndPreview)
{
    analyse();
    for (int row = 0; row < m_photos.size(); ++row)
        EXPECT_TRUE(m_gallery->imageModel()->state(row) & CImageModel::ResultStates) << "row " << row << " not finished";
    setGalleryFilterCounts(m_filter, m_tally);
    ASSERT_TRUE(waitUntil([&] { return visibleThumbnailsArrived(); }, 60000));

    // The parts of the page sit side by side or one above the other, all inside the window.
    const QRect window = m_window->rect();
    const QRect gallery = inWindow(m_gallery, m_window.get());
    const QRect filter = inWindow(m_filter, m_window.get());
    const QRect report = inWindow(m_report, m_window.get());
    for (const QRect& part : {gallery, filter, report})
        EXPECT_TRUE(window.contains(part));
    EXPECT_FALSE(gallery.intersects(filter));
    EXPECT_FALSE(gallery.intersects(report));
    EXPECT_GE(m_filter->textLabel()->width(), m_filter->textLabel()->sizeHint().width()) << "filter text cut";

    // Whole cells side by side with the scroll bar beside them.
    const QRect first = m_gallery->visualRect(m_gallery->model()->index(0, 0));
    const QRect second = m_gallery->visualRect(m_gallery->model()->index(1, 0));
    EXPECT_EQ(first.size(), m_gallery->galleryDelegate()->sizeHint(QStyleOptionViewItem(), QModelIndex()));
    EXPECT_FALSE(first.intersects(second));
    EXPECT_EQ(first.top(), second.top());
    EXPECT_LE(second.right(), m_gallery->viewport()->width());
    shoot(QStringLiteral("gallery"));

    // A hovered cell opens its panel with every button inside the cell.
    CGalleryItem* item = hover(1);
    ASSERT_NE(item, nullptr);
    for (QPushButton* button : item->findChildren<QPushButton*>()) {
        if (!button->isVisible())
            continue;
        SCOPED_TRACE(button->text().toStdString());
        EXPECT_TRUE(item->rect().contains(inWindow(button, item)));
        EXPECT_GE(button->width(), button->sizeHint().width()) << "caption cut";
    }
    EXPECT_TRUE(item->detailResultButton()->isVisible());
    shoot(QStringLiteral("hover"));

    // The preview of a double-clicked photo lies inside the gallery, its texts inside it.
    QTest::mouseDClick(item, Qt::LeftButton);
    QWidget* preview = m_gallery->previewWidget();
    ASSERT_TRUE(preview->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !m_gallery->previewImage()->icon().isNull(); }));
    EXPECT_TRUE(m_gallery->rect().contains(preview->geometry()));
    for (QLabel* label : {m_gallery->previewPathLabel(), m_gallery->previewSizeLabel(), m_gallery->previewDateLabel()}) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_TRUE(preview->rect().contains(inWindow(label, preview)));
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
    }
    shoot(QStringLiteral("preview"));
    QTest::mouseClick(m_gallery->previewCloseButton(), Qt::LeftButton);

    // Photos still waiting or being analysed: the loading animation turns in the middle.
    for (int row = 0; row < 4; ++row) {
        m_gallery->imageModel()->setText(row, QString());
        m_gallery->imageModel()->setState(row, row % 2 ? CImageModel::Waiting : CImageModel::Started);
    }
    QTest::qWait(250);
    m_gallery->verticalScrollBar()->setValue(0);
    shoot(QStringLiteral("running"));
}

INSTANTIATE_TEST_SUITE_P(Screens, GalleryLook,
                         ::testing::Values(SScreen{QSize(1920, 1080), 1.0, "1920x1080"},
                                           SScreen{QSize(1200, 740), 1.0, "1200x740"}),
                         [](const ::testing::TestParamInfo<SScreen>& info) {
                             return std::string("Screen") + std::to_string(info.param.size.width());
                         });
