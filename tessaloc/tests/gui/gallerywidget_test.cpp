// The gallery view: cells sized by the style sheet, one live item under the mouse, wheel steps,
// the preview popup, the detail box, opening a photo or its folder, and the state filter box.
#include "windowtestsupport.h"

#include <tessaloc/gui/galleryitem.h>
#include <tessaloc/gui/gallerywidget.h>
#include <tessaloc/gui/pagefunctions.h>
#include <tessaloc/gui/mainwindow.h>

#include <qcontrols/combobox.h>
#include <qcontrols/imageview.h>
#include <qcontrols/messagewidget.h>

#include <qutils/picturedecode.h>

#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QDataStream>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextDocument>
#include <QThread>
#include <QThreadPool>
#include <QUrl>
#include <QWheelEvent>

#include <vector>

using guitest::UrlRecorder;
using testsupport::analysisResult;
using windowtests::makeWindow;
using windowtests::waitUntil;
typedef qutils::CTessalocAPI::SAnalysisResult SAnalysisResult;

namespace {

// 16,000 by 16,000 pixels of a palette, run-length coded: a kilobyte that holds one end mark. Its
// decode would take far more memory than a preview or a thumbnail may.
QByteArray hugeBmp()
{
    QByteArray rle;
    QDataStream out(&rle, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    const quint32 pixelsAt = 14 + 40 + 1024;
    out.writeRawData("BM", 2);
    out << quint32(pixelsAt + 2) << quint32(0) << pixelsAt;
    out << quint32(40) << qint32(16000) << qint32(16000) << quint16(1) << quint16(8) << quint32(1) << quint32(2)
        << qint32(2835) << qint32(2835) << quint32(256) << quint32(0);
    rle.append(QByteArray(1024, '\0')).append("\0\1", 2);
    return rle;
}

// A page with a gallery, shown in a styled main window.
class GalleryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_window = makeWindow(1.0);
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        m_gallery = new CGalleryWidget(page, true);
        layout->addWidget(m_gallery);
        m_window->setScreen(page);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Sends a mouse move to the view as the pointer reaching the middle of the row's cell.
    void hover(int row)
    {
        const QPoint at = m_gallery->visualRect(m_gallery->model()->index(row, 0)).center();
        QMouseEvent move(QEvent::MouseMove, at, m_gallery->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(m_gallery->viewport(), &move);
    }

    CGalleryItem* live(int row) const { return m_gallery->liveItem(m_gallery->model()->index(row, 0)); }

    struct SCell
    {
        const char* name;
        const char* description;
        int state; // a CImageModel::State, or CImageModel::NoState
        int code = Error::Invalid; // the stored result's code; Invalid: no result stored
    };

    // Files of these names in `dir` (not made: no picture can be read) in the gallery.
    void showFiles(const QTemporaryDir& dir, const std::vector<SCell>& cells)
    {
        QFileInfoList files;
        for (const SCell& cell : cells)
            files << QFileInfo(dir.filePath(QString::fromLatin1(cell.name)));
        m_gallery->setFiles(files);
    }

    // Gives every cell its description and, unless it has none, its state, as analysing does.
    void showResults(const std::vector<SCell>& cells)
    {
        for (int row = 0; row < int(cells.size()); ++row) {
            m_gallery->imageModel()->setText(row, QString::fromLatin1(cells[row].description));
            if (cells[row].code != Error::Invalid)
                m_gallery->imageModel()->setResult(row, analysisResult(false, 0.0, 0.0, cells[row].code));
            if (cells[row].state != CImageModel::NoState)
                m_gallery->imageModel()->setState(row, CImageModel::State(cells[row].state));
        }
    }

    // Every cell as the gallery painted it on the screen looks as a visible item of its own with
    // the same name, description and state. The rounded corners lie over different backgrounds;
    // nothing else may differ.
    void expectCellsPaintedAsItems(const std::vector<SCell>& cells)
    {
        // A paint that ran out of time left cells bare: the paints that follow make them.
        CGalleryDelegate* delegate = m_gallery->galleryDelegate();
        ASSERT_TRUE(waitUntil([delegate] { return delegate->bareCells() == 0; }));
        QTest::qWait(20);
        const QImage screen = m_window->screen()->grabWindow(m_window->winId()).toImage();
        const QPoint origin = m_gallery->viewport()->mapTo(m_window.get(), QPoint(0, 0));
        for (int row = 0; row < int(cells.size()); ++row) {
            SCOPED_TRACE(cells[row].name);
            CGalleryItem item(m_window.get());
            item.setFileName(QString::fromLatin1(cells[row].name));
            item.setDescription(QString::fromLatin1(cells[row].description));
            item.updateStateProperty(cells[row].state);
            // The files are not there: the cell says there will be no thumbnail, as the item does.
            item.setThumbnailState(m_gallery->model()->index(row, 0).data(CImageModel::ThumbnailStateRole).toInt());
            item.show();
            QTest::qWait(10);
            const QImage expected = item.grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QRect cell = m_gallery->visualRect(m_gallery->model()->index(row, 0)).translated(origin);
            const QImage painted = screen.copy(cell).convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(painted.size(), expected.size());
            int differing = 0;
            for (int y = 0; y < painted.height(); ++y)
                for (int x = 0; x < painted.width(); ++x)
                    differing += painted.pixel(x, y) != expected.pixel(x, y);
            EXPECT_LE(differing, 16);
        }
    }

    // Opens the live item's panel the way the pointer does.
    static void enterPanel(CGalleryItem* item)
    {
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(item->content(), &enter);
        // The panel slides open: waited for, however slow the machine.
        EXPECT_TRUE(waitUntil([item] { return item->content()->geometry() == item->rect(); }));
    }

    std::unique_ptr<CMainWindow> m_window;
    CGalleryWidget* m_gallery = nullptr;
};

} // namespace

TEST(GalleryCells, ThumbnailsAreReadAtTheSizeOfACellOnceTheStyleSheetReachesTheGallery)
{
    for (double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        auto window = makeWindow(scale);
        // Pages are built before they join the window, so the style comes later.
        auto* page = new QWidget;
        auto* gallery = new CGalleryWidget(page, false);
        window->setScreen(page);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        const QSize cell(qRound(175 * scale + 1e-9), qRound(195 * scale + 1e-9));
        EXPECT_EQ(gallery->imageModel()->thumbnailSize(), cell);
        EXPECT_EQ(gallery->galleryDelegate()->sizeHint(QStyleOptionViewItem(), QModelIndex()), cell);
    }
}

TEST_F(GalleryTest, OneLiveItemFollowsTheMouseAndGoesWhenLeftOrChanged)
{
    QTemporaryDir dir;
    const QFileInfoList pictures = windowtests::makePictures(dir, 4);
    ASSERT_EQ(pictures.size(), 4);
    m_gallery->setFiles(pictures);
    QTest::qWait(20);

    hover(0);
    QPointer<CGalleryItem> first = live(0);
    ASSERT_NE(first, nullptr);
    // Thumbnails read anew (here at another size) arrive into the open item instead of closing it.
    m_gallery->imageModel()->setThumbnailSize(QSize(100, 90));
    ASSERT_TRUE(waitUntil([&] {
        if (!first)
            return false;
        const QPixmap shown = first->pixmap(Qt::ReturnByValue);
        return !shown.isNull() && !shown.hasAlphaChannel() && shown.width() == 100;
    }));
    EXPECT_EQ(live(0), first.data());
    EXPECT_EQ(first->geometry(), m_gallery->visualRect(m_gallery->model()->index(0, 0)));
    EXPECT_EQ(first->filePath(), pictures.at(0).absoluteFilePath());
    EXPECT_EQ(windowtests::readable(first->nameLabel()->text()), pictures.at(0).fileName());
    hover(0);
    EXPECT_EQ(live(0), first) << "an open item stays";

    // The pointer reaches the next cell without the first item seeing it leave.
    hover(1);
    EXPECT_EQ(live(0), nullptr);
    ASSERT_NE(live(1), nullptr);

    // Leaving the item closes it.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(live(1), &leave);
    EXPECT_EQ(live(1), nullptr);

    // A change of the row's state closes its item; the cell shows the new state.
    hover(2);
    ASSERT_NE(live(2), nullptr);
    m_gallery->imageModel()->setState(2, CImageModel::NotFound);
    EXPECT_EQ(live(2), nullptr);
    hover(2);
    ASSERT_NE(live(2), nullptr);
    EXPECT_EQ(live(2)->stateName(), QStringLiteral("fail"));
    // A photo that could not be analysed, or was skipped, has a colour of its own.
    m_gallery->imageModel()->setResult(2, analysisResult(false, 0.0, 0.0, Error::BrokenImage));
    m_gallery->imageModel()->setState(2, CImageModel::Unanalysed);
    EXPECT_EQ(live(2), nullptr);
    hover(2);
    ASSERT_NE(live(2), nullptr);
    EXPECT_EQ(live(2)->stateName(), QStringLiteral("unanalysed"));
    m_gallery->imageModel()->setState(2, CImageModel::Skipped);
    EXPECT_EQ(live(2), nullptr);
    hover(2);
    ASSERT_NE(live(2), nullptr);
    EXPECT_EQ(live(2)->stateName(), QStringLiteral("skipped"));
}

TEST_F(GalleryTest, TheLoadingAnimationTurnsInACellBeingAnalysed)
{
    QTemporaryDir dir;
    m_gallery->setFiles(windowtests::makePictures(dir, 2));
    m_gallery->imageModel()->setState(0, CImageModel::Started);
    m_gallery->imageModel()->setState(1, CImageModel::High);
    const QRect analysed = m_gallery->visualRect(m_gallery->model()->index(0, 0));
    const QRect finished = m_gallery->visualRect(m_gallery->model()->index(1, 0));
    ASSERT_TRUE(waitUntil([&] { return m_gallery->imageModel()->pendingRequests() == 0; }));
    QTest::qWait(120);

    // What the screen shows of each cell, a few ticks apart: the window's painted picture, not a
    // fresh rendering of its widgets.
    QList<QImage> turning;
    QList<QImage> still;
    for (int shot = 0; shot < 3; ++shot) {
        QTest::qWait(130);
        const QImage screen = m_window->screen()->grabWindow(m_window->winId()).toImage();
        ASSERT_FALSE(screen.isNull());
        const QPoint origin = m_gallery->viewport()->mapTo(m_window.get(), QPoint(0, 0));
        turning << screen.copy(analysed.translated(origin));
        still << screen.copy(finished.translated(origin));
    }
    EXPECT_NE(turning.at(0), turning.at(1));
    EXPECT_NE(turning.at(1), turning.at(2));
    EXPECT_EQ(still.at(0), still.at(2));
}

TEST_F(GalleryTest, EveryCellIsPaintedAsItsOwnItemLooks)
{
    // Photos that cannot be read, so every cell shows its panel on the plain cell colour; names,
    // texts and states alternate so each picture of the template follows a different one.
    const std::vector<SCell> cells = {
        {"Nikon_D70_0_19935.JPG", "", CImageModel::Waiting},
        {"Nikon_D70_0_19937.JPG", "<b>Match: very high probability</b>", CImageModel::VeryHigh},
        {"a.jpg", "", CImageModel::NoState},
        {"Nikon_D70_1_21031.JPG", "<b>No match</b>", CImageModel::NotFound, Error::Success},
        {"Nikon_D70_1_21033.JPG", "<b>Skipped: different camera</b>", CImageModel::Skipped, Error::InconsistentMetadata},
        {"back\\slash.jpg", "<b>File cannot be opened</b>", CImageModel::Unanalysed, Error::BrokenImage},
        {"IMG_20240117_153012_HDR_Portrait-Mode.jpeg", "<b>Match: low probability</b>", CImageModel::Low},
        {"b.jpg", "<b>Match: medium probability</b>", CImageModel::Medium},
    };
    QTemporaryDir dir;
    showFiles(dir, cells);
    showResults(cells);
    ASSERT_TRUE(waitUntil([&] { return m_gallery->imageModel()->pendingRequests() == 0; }));
    m_gallery->viewport()->update();
    QTest::qWait(50);
    expectCellsPaintedAsItems(cells);
}

// A paint of the view makes new cell pictures for a bounded time only; the cells beyond show
// their bare panel and are made in the paints that follow, until each looks as its own item.
TEST_F(GalleryTest, NewCellsBeyondAPaintsBudgetAreMadeInThePaintsThatFollow)
{
    std::vector<SCell> cells = {
        {"IMG_0001.JPG", "", CImageModel::Waiting},
        {"IMG_0002.JPG", "", CImageModel::VeryHigh},
        {"IMG_0003.JPG", "", CImageModel::NoState},
        {"IMG_0004.JPG", "", CImageModel::Skipped, Error::InconsistentMetadata},
        {"IMG_0005.JPG", "", CImageModel::Low},
        {"IMG_0006.JPG", "", CImageModel::Medium},
        {"IMG_0007.JPG", "", CImageModel::NotFound, Error::Success},
    };
    QTemporaryDir dir;
    showFiles(dir, cells);
    showResults(cells);
    ASSERT_TRUE(waitUntil([&] { return m_gallery->imageModel()->pendingRequests() == 0; }));
    QTest::qWait(50);

    // Every cell changes at once, as when a filter shows other photos: one picture a paint.
    CGalleryDelegate* delegate = m_gallery->galleryDelegate();
    delegate->setPaintBudget(0);
    const char* results[] = {"<b>No match</b>", "<b>Match: very high probability</b>", "<b>Waiting</b>",
                             "<b>Skipped: different camera</b>", "<b>Match: low probability</b>",
                             "<b>Match: medium probability</b>", "<b>No match</b>"};
    for (size_t row = 0; row < cells.size(); ++row)
        cells[row].description = results[row];
    showResults(cells);
    m_gallery->viewport()->repaint();
    EXPECT_EQ(delegate->bareCells(), int(cells.size()) - 1);
    EXPECT_TRUE(waitUntil([delegate] { return delegate->bareCells() == 0; }));
    QTest::qWait(50);
    expectCellsPaintedAsItems(cells);
}

TEST_F(GalleryTest, CellsFirstPaintedWhileThePageIsDimmedKeepTheirPanel)
{
    // A page dims itself for a box right after marking a photo; the cell is first painted under
    // the dimming, and its picture is kept afterwards.
    const std::vector<SCell> cells = {
        {"Nikon_D70_0_19929.JPG", "", CImageModel::VeryHigh},
        {"half.jpg", "<br />Photos have different size", CImageModel::NotFound},
    };
    QTemporaryDir dir;
    showFiles(dir, cells);
    ASSERT_TRUE(waitUntil([&] { return m_gallery->imageModel()->pendingRequests() == 0; }));
    showResults(cells);
    dimMainWindow();
    QTest::qWait(100);
    undimMainWindow();
    m_gallery->viewport()->update();
    QTest::qWait(100);
    expectCellsPaintedAsItems(cells);
}

// Results that come in while a box dims the page: once the page is no longer dimmed, their cells
// show their panels like every other cell.
TEST_F(GalleryTest, CellsPaintedWhileThePageIsDimmedShowTheirPanelsAfterwards)
{
    const std::vector<SCell> cells = {
        {"Nikon_D70_1_21029.JPG", "<b>No match</b>", CImageModel::NotFound},
        {"Nikon_D70_1_21031.JPG", "<b>No match</b>", CImageModel::NotFound},
        {"Nikon_D70_1_21033.JPG", "<b>No match</b>", CImageModel::NotFound},
    };
    QTemporaryDir dir;
    showFiles(dir, cells);
    ASSERT_TRUE(waitUntil([&] { return m_gallery->imageModel()->pendingRequests() == 0; }));
    dimMainWindow();
    showResults(cells);
    m_window->repaint();
    QTest::qWait(50);
    undimMainWindow();
    m_window->repaint();
    QTest::qWait(50);
    expectCellsPaintedAsItems(cells);
}

TEST_F(GalleryTest, WithoutHoverItemsNoCellGetsALiveItem)
{
    QTemporaryDir dir;
    auto* quiet = new CGalleryWidget(m_window->currentScreen(), false);
    m_window->currentScreen()->layout()->addWidget(quiet);
    quiet->setFiles(windowtests::makePictures(dir, 2));
    QTest::qWait(20);
    const QModelIndex index = quiet->model()->index(0, 0);
    const QPoint at = quiet->visualRect(index).center();
    QMouseEvent move(QEvent::MouseMove, at, quiet->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(quiet->viewport(), &move);
    QTest::mouseDClick(quiet->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(quiet->liveItem(index), nullptr);
    EXPECT_EQ(quiet->findChildren<CGalleryItem*>().size(), 1) << "only the hidden template";
}

TEST_F(GalleryTest, AWheelStepMovesThirtyPixelsWhateverItsSize)
{
    QTemporaryDir dir;
    m_gallery->setFiles(windowtests::makePictures(dir, 80));
    QScrollBar* bar = m_gallery->verticalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 200; }));
    bar->setValue(100);
    const struct
    {
        int delta;
        int moved;
    } cases[] = {{-120, 30}, {-15, 30}, {-960, 30}, {120, -30}, {0, 0}, {8, -30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delta);
        const int before = bar->value();
        const QPoint at(50, 50);
        QWheelEvent wheel(at, m_gallery->mapToGlobal(at), QPoint(), QPoint(0, c.delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(m_gallery->viewport(), &wheel);
        EXPECT_EQ(bar->value() - before, c.moved);
    }
}

TEST_F(GalleryTest, PageKeysTurnAPageAndHomeAndEndGoToTheEnds)
{
    QTemporaryDir dir;
    m_gallery->setFiles(windowtests::makePictures(dir, 80));
    QScrollBar* bar = m_gallery->verticalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 2 * m_gallery->viewport()->height(); }));
    m_gallery->setFocus();
    m_gallery->setCurrentIndex(m_gallery->model()->index(0, 0));
    const int rows = m_gallery->model()->rowCount();

    QTest::keyClick(m_gallery, Qt::Key_PageDown);
    const int down = m_gallery->currentIndex().row();
    EXPECT_GT(down, 0);
    EXPECT_GT(bar->value(), 0);
    EXPECT_TRUE(m_gallery->viewport()->rect().intersects(m_gallery->visualRect(m_gallery->currentIndex())));

    QTest::keyClick(m_gallery, Qt::Key_PageDown);
    EXPECT_GT(m_gallery->currentIndex().row(), down);
    QTest::keyClick(m_gallery, Qt::Key_PageUp);
    EXPECT_EQ(m_gallery->currentIndex().row(), down);
    QTest::keyClick(m_gallery, Qt::Key_PageUp);
    EXPECT_EQ(m_gallery->currentIndex().row(), 0);
    EXPECT_EQ(bar->value(), 0);

    QTest::keyClick(m_gallery, Qt::Key_End);
    EXPECT_EQ(m_gallery->currentIndex().row(), rows - 1);
    EXPECT_EQ(bar->value(), bar->maximum());
    QTest::keyClick(m_gallery, Qt::Key_PageDown);
    EXPECT_EQ(m_gallery->currentIndex().row(), rows - 1);
    QTest::keyClick(m_gallery, Qt::Key_Home);
    EXPECT_EQ(m_gallery->currentIndex().row(), 0);
}

TEST_F(GalleryTest, DetailBoxShowsAStrangeFileNameLiterallyWithItsResult)
{
    const QFileInfoList photos = windowtests::sharedPhotos(QStringLiteral("nat-jpg"), 6);
    if (photos.isEmpty())
        GTEST_SKIP() << "shared photos not found under " TESSALOC_TEST_DATA_DIR;
    QTemporaryDir dir;
    // Markup, an entity and a placeholder; a "/" cannot be part of a file name.
    const QString name = QStringLiteral("<b>x<i>%1&amp;.JPG");
    const QString path = dir.filePath(name);
    ASSERT_TRUE(QFile::link(photos.at(0).absoluteFilePath(), path));
    m_gallery->setFiles({QFileInfo(path)});
    m_gallery->imageModel()->setState(0, CImageModel::High);
    m_gallery->imageModel()->setText(0, QStringLiteral("<b>Match: high probability</b>"));
    m_gallery->imageModel()->setResult(0, analysisResult(true, 0.996, 0.0421, Error::Success));

    hover(0);
    CGalleryItem* item = live(0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->nameLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(windowtests::readable(item->nameLabel()->text()), name);
    enterPanel(item);
    ASSERT_TRUE(item->detailResultButton()->isVisible());

    QString title;
    QString shown;
    guitest::ModalAnswer answer([&](QWidget* modal) {
        auto* page = modal->findChild<qcontrols::CMessageWidget*>();
        if (page) {
            title = page->title();
            shown = windowtests::plainText(page->descriptionLabel()->text());
        }
        QTest::keyClick(modal, Qt::Key_Return);
    });
    QTest::mouseClick(item->detailResultButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return answer.acted(); }));
    EXPECT_FALSE(answer.timedOut());
    EXPECT_EQ(title, QStringLiteral("Analysis results"));
    // The name may carry places to break its lines.
    EXPECT_TRUE(windowtests::readable(shown).contains(name)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Result: match with high probability"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Probability: 99.6%"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Correlation: 0.0421"))) << shown.toStdString();
}

TEST(GalleryDetail, ResultTextByStateCodeMatchAndProbability)
{
    const struct
    {
        SAnalysisResult result;
        int state;
        const char* expected;
    } cases[] = {
        {analysisResult(true, 0.999, 0.1, Error::Success), CImageModel::VeryHigh, "Path: p\n\nResult: match with very high probability\nProbability: 99.9%\nCorrelation: 0.1"},
        {analysisResult(true, 0.9989, 0.05, Error::Success), CImageModel::High, "Path: p\n\nResult: match with high probability\nProbability: 99.89%\nCorrelation: 0.05"},
        {analysisResult(true, 0.996, 0.04, Error::Success), CImageModel::High, "Path: p\n\nResult: match with high probability\nProbability: 99.6%\nCorrelation: 0.04"},
        {analysisResult(true, 0.99, 0.03, Error::Success), CImageModel::Medium, "Path: p\n\nResult: match with medium probability\nProbability: 99%\nCorrelation: 0.03"},
        {analysisResult(true, 0.5, 0.01, Error::Success), CImageModel::Low, "Path: p\n\nResult: match with low probability\nProbability: 50%\nCorrelation: 0.01"},
        {analysisResult(false, 0.0, 0.001, Error::Success), CImageModel::NotFound, "Path: p\n\nResult: no match"},
        // A photo the engine could not read, or skipped, is not "no match".
        {analysisResult(false, 0.0, 0.0, Error::BrokenImage), CImageModel::Unanalysed, "Path: p\n\nResult: File cannot be opened"},
        {analysisResult(false, 0.0, 0.0, Error::InconsistentMetadata), CImageModel::Unanalysed, "Path: p\n\nResult: Photo metadata is inconsistent"},
        {analysisResult(false, 0.0, 0.0, Error::InconsistentMetadata), CImageModel::Skipped, "Path: p\n\nResult: skipped, different camera"},
        {analysisResult(true, 0.9999, 0.2, Error::Fatal), CImageModel::Unanalysed, "Path: p\n\nResult: Fatal error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(windowtests::plainText(analysisDetailText(QStringLiteral("p"), c.result, c.state)), QString::fromUtf8(c.expected));
    }
    // Paths are data: markup and placeholders in them show as written, and so do their spaces.
    for (const char* path : {"/cases/<b>x</b>%1.JPG", "/a&b/%2%3.jpg", "/x/&lt;.jpg", " lead.jpg", "/x/two  spaces .jpg"}) {
        SCOPED_TRACE(path);
        QString text = windowtests::plainText(
            analysisDetailText(QString::fromUtf8(path), analysisResult(false, 0, 0, Error::Success), CImageModel::NotFound));
        EXPECT_EQ(text.replace(QChar(0x00A0), QLatin1Char(' ')),
                  QStringLiteral("Path: %1\n\nResult: no match").arg(QString::fromUtf8(path)));
    }
    // The folder's line ends where the shortened path says.
    const QString split = QStringLiteral("/cases/<b>/") + QChar(QChar::LineSeparator) + QStringLiteral("x.jpg");
    EXPECT_EQ(windowtests::plainText(analysisDetailText(split, analysisResult(false, 0, 0, Error::Success), CImageModel::NotFound)),
              QStringLiteral("Path: /cases/<b>/\nx.jpg\n\nResult: no match"));
}

TEST(GalleryDetail, TheFolderKeepsALineAndOnlyAVeryLongNameIsShortened)
{
    const QFontMetrics metrics(QApplication::font());
    const int width = 450;
    const int indent = metrics.horizontalAdvance(QStringLiteral("Path: "));
    const QString deep = QStringLiteral("/cases/") + QStringLiteral("folder/").repeated(40);
    const QString longName = QStringLiteral("Holiday_trip_to_the_mountains_with_the_whole_family_2019_Nikon_D70_0_19593.JPG");
    const QString hugeName = QStringLiteral("Holiday_trip_to_the_mountains_").repeated(10) + QStringLiteral(".JPG");
    const QString ellipsis(QChar(0x2026));
    const struct
    {
        QString path;
        bool oneLine;
        bool folderWhole;
        bool nameWhole;
    } cases[] = {
        {QStringLiteral("/cases/photo.JPG"), true, true, true},
        {deep + QStringLiteral("photo.JPG"), false, false, true},
        {QStringLiteral("/cases/2024-117/evidence/") + longName, false, true, true},
        {QStringLiteral("/") + longName, false, true, true},
        {deep + longName, false, false, true},
        {deep + hugeName, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QString breakable = detailPath(c.path, metrics, width, indent, DetailNameLines);
        const QString shown = windowtests::readable(breakable).remove(QChar(QChar::LineSeparator));
        const int cut = shown.lastIndexOf(QLatin1Char('/')) + 1;
        const QString folder = shown.left(cut);
        const QString shownName = shown.mid(cut);
        EXPECT_LE(metrics.horizontalAdvance(folder), width - indent);
        if (c.folderWhole) {
            EXPECT_EQ(folder, c.path.left(c.path.lastIndexOf(QLatin1Char('/')) + 1));
        } else {
            EXPECT_TRUE(folder.contains(ellipsis)) << folder.toStdString();
        }
        // A path longer than the first line ends the line after its folder.
        EXPECT_EQ(breakable.at(breakable.lastIndexOf(QLatin1Char('/')) + 1) == QChar(QChar::LineSeparator), !c.oneLine);
        if (c.nameWhole) {
            EXPECT_EQ(shownName, QFileInfo(c.path).fileName());
        } else {
            EXPECT_TRUE(shownName.contains(ellipsis)) << shownName.toStdString();
            EXPECT_TRUE(shownName.endsWith(QStringLiteral(".JPG"))) << shownName.toStdString();
            EXPECT_TRUE(shownName.startsWith(QStringLiteral("Holiday_trip"))) << shownName.toStdString();
        }
    }
}

TEST_F(GalleryTest, ButtonsOpenTheFolderOrThePhotoAndAFailureIsTold)
{
    QTemporaryDir dir;
    const QFileInfoList pictures = windowtests::makePictures(dir, 1);
    ASSERT_EQ(pictures.size(), 1);
    m_gallery->setFiles(pictures);
    const QString photo = pictures.at(0).absoluteFilePath();
    const QString folder = pictures.at(0).absolutePath();

    const struct
    {
        const char* button;
        QString opened;
        const char* failure;
    } cases[] = {
        {"btnOpenFolder", folder, "The folder %1 could not be opened."},
        {"btnShowExternalViewer", photo, "The photo %1 could not be opened."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        hover(0);
        CGalleryItem* item = live(0);
        ASSERT_NE(item, nullptr);
        enterPanel(item);
        auto* button = item->findChild<QPushButton*>(QString::fromLatin1(c.button));
        ASSERT_NE(button, nullptr);

        // A desktop that takes the request: the right address, no box.
        UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        QTest::mouseClick(button, Qt::LeftButton);
        const bool opened = waitUntil([&] { return !recorder.urls.isEmpty(); });
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        ASSERT_TRUE(opened);
        EXPECT_EQ(recorder.urls, QList<QUrl>{QUrl::fromLocalFile(c.opened)});

        // The test platform has no desktop: the user is told.
        QString told;
        guitest::ModalAnswer answer([&](QWidget* modal) {
            if (auto* page = modal->findChild<qcontrols::CMessageWidget*>())
                told = windowtests::plainText(page->descriptionLabel()->text());
            QTest::keyClick(modal, Qt::Key_Return);
        });
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return answer.acted(); }));
        EXPECT_FALSE(answer.timedOut());
        EXPECT_EQ(told, QString::fromLatin1(c.failure).arg(c.opened));
    }
}

TEST_F(GalleryTest, DoubleClickShowsThePreviewCentredAndTheSliderOrCloseHidesIt)
{
    const QFileInfoList photos = windowtests::sharedPhotos(QStringLiteral("ff-jpg"), 20);
    if (photos.isEmpty())
        GTEST_SKIP() << "shared photos not found under " TESSALOC_TEST_DATA_DIR;
    QFileInfoList many;
    for (int i = 0; i < 4; ++i)
        many += photos;
    m_gallery->setFiles(many);
    QTest::qWait(20);

    for (const char* hideBy : {"slider", "close"}) {
        SCOPED_TRACE(hideBy);
        hover(1);
        CGalleryItem* item = live(1);
        ASSERT_NE(item, nullptr);
        QTest::mouseDClick(item, Qt::LeftButton);
        QWidget* preview = m_gallery->previewWidget();
        ASSERT_TRUE(preview->isVisible());
        EXPECT_EQ(preview->size(), QSize(420, 500));
        EXPECT_EQ(preview->pos(), QPoint((m_gallery->width() - 420) / 2, (m_gallery->height() - 500) / 2));
        EXPECT_EQ(m_gallery->previewPathLabel()->textFormat(), Qt::PlainText);
        EXPECT_TRUE(m_gallery->previewPathLabel()->text().startsWith(QStringLiteral("Path: ")));
        EXPECT_TRUE(m_gallery->previewPathLabel()->text().endsWith(photos.at(1).fileName()));
        EXPECT_EQ(m_gallery->previewSizeLabel()->text(),
                  QStringLiteral("Size: %1 MB").arg(QString::number(photos.at(1).size() * 0.000001, 'f', 2)));
        EXPECT_TRUE(m_gallery->previewDateLabel()->text().startsWith(QStringLiteral("Date: ")));
        // The photo arrives read upright: ff-jpg photos are turned, so they stand taller than wide.
        ASSERT_TRUE(waitUntil([&] { return !m_gallery->previewImage()->icon().isNull(); }));
        const QSize shown = m_gallery->previewImage()->icon().availableSizes().value(0);
        EXPECT_GT(shown.height(), shown.width());
        EXPECT_LE(shown.height(), 360);

        if (QByteArray(hideBy) == "slider")
            emit m_gallery->verticalScrollBar()->sliderMoved(10);
        else
            QTest::mouseClick(m_gallery->previewCloseButton(), Qt::LeftButton);
        EXPECT_FALSE(preview->isVisible());
    }
}

TEST_F(GalleryTest, ThePreviewShrinksIntoAShortGalleryAndShowsItsPathAsItIs)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("<b>bold</b> &amp; %1"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString photo = folder + QStringLiteral("/photo.png");
    QImage picture(60, 40, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(photo));
    QWidget* preview = m_gallery->previewWidget();

    const struct
    {
        int galleryHeight;
        QSize preview;
        QSize image;
    } cases[] = {{300, QSize(252, 300), QSize(216, 216)}, {600, QSize(420, 500), QSize(360, 360)},
                 {250, QSize(210, 250), QSize(180, 180)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.galleryHeight);
        m_gallery->setFixedHeight(c.galleryHeight);
        QTest::qWait(20);
        m_gallery->onPreviewShow(photo);
        ASSERT_TRUE(preview->isVisible());
        EXPECT_EQ(preview->size(), c.preview);
        EXPECT_EQ(m_gallery->previewImage()->size(), c.image);
        EXPECT_TRUE(m_gallery->rect().contains(preview->geometry()));
        EXPECT_EQ(preview->pos(), QPoint((m_gallery->width() - preview->width()) / 2, (m_gallery->height() - preview->height()) / 2));
    }
    // The window grows while the preview is open: it grows back and stays in the middle.
    m_gallery->setFixedHeight(300);
    QTest::qWait(20);
    EXPECT_EQ(preview->size(), QSize(252, 300));

    // The path's tooltip reads as the path, whatever its folder names look like.
    const QString tip = m_gallery->previewPathLabel()->toolTip();
    QTextDocument shown;
    shown.setHtml(tip);
    EXPECT_TRUE(Qt::mightBeRichText(tip));
    EXPECT_EQ(shown.toPlainText(), QDir::toNativeSeparators(photo));
}

// A preview asked for while another is still being read gives that read up: the photos a user
// clicks through are not all decoded one after another, and only the newest is shown.
TEST_F(GalleryTest, ANewPreviewGivesUpThePreviousRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString first = dir.filePath(QStringLiteral("first.png"));
    const QString second = dir.filePath(QStringLiteral("second.png"));
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(first));
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(second));

    // While the process's picture budget is taken, every read waits for it.
    qutils::CMemoryBudget& budget = qutils::CMemoryBudget::pictureDecodes();
    ASSERT_TRUE(budget.acquire(budget.capacity()));
    QThreadPool* pool = QThreadPool::globalInstance();
    m_gallery->onPreviewShow(first);
    ASSERT_TRUE(waitUntil([&] { return pool->activeThreadCount() == 1; }));
    m_gallery->onPreviewShow(second);
    EXPECT_TRUE(waitUntil([&] { return pool->activeThreadCount() == 1; }));
    QTest::qWait(200);
    EXPECT_EQ(pool->activeThreadCount(), 1) << "only the second read still waits";
    budget.release(budget.capacity());

    ASSERT_TRUE(waitUntil([&] { return !m_gallery->previewImage()->icon().isNull(); }));
    const QIcon icon = m_gallery->previewImage()->icon();
    const QImage shown = icon.pixmap(icon.availableSizes().value(0)).toImage();
    EXPECT_EQ(QColor(shown.pixel(shown.width() / 2, shown.height() / 2)), QColor(Qt::blue));
    EXPECT_TRUE(waitUntil([&] { return pool->activeThreadCount() == 0; }));
}

// A preview without a picture says why: a picture whose decode would take too much memory is
// refused, a file that is no picture cannot be read. One with a picture says nothing.
TEST_F(GalleryTest, APreviewWithoutAPictureSaysWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString huge = dir.filePath(QStringLiteral("huge.bmp"));
    ASSERT_TRUE(testsupport::writeFile(huge, hugeBmp()));
    const QString text = dir.filePath(QStringLiteral("text.jpg"));
    ASSERT_TRUE(testsupport::writeFile(text, "not a picture"));
    const QFileInfoList pictures = windowtests::makePictures(dir, 1);
    ASSERT_EQ(pictures.size(), 1);
    const struct
    {
        QString path;
        const char* said;  // empty: the picture shows
    } cases[] = {
        {huge, "The picture is too large to preview."},
        {pictures.at(0).absoluteFilePath(), ""},
        {text, "The picture cannot be read."},
        {huge, "The picture is too large to preview."},
    };
    QLabel* message = m_gallery->previewMessageLabel();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        m_gallery->onPreviewShow(c.path);
        ASSERT_TRUE(waitUntil([&] { return message->isVisible() || !m_gallery->previewImage()->icon().isNull(); }));
        EXPECT_EQ(message->isVisible() ? message->text() : QString(), QString::fromLatin1(c.said));
        EXPECT_EQ(m_gallery->previewImage()->icon().isNull(), message->isVisible());
        if (message->isVisible()) {
            // Inside the picture's frame, whole.
            EXPECT_TRUE(m_gallery->previewImage()->rect().contains(message->geometry()));
            EXPECT_GE(message->height(), message->heightForWidth(message->width()));
        }
    }
}

TEST(GalleryPhotoDate, BirthTimeWhereRecordedElseModificationTime)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    const QDateTime modified(QDate(2001, 2, 3), QTime(4, 5, 6));
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
    // A later change of the file's metadata must not count as its date.
    QThread::msleep(1100);
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    const QFileInfo info(path);
    ASSERT_GT(info.metadataChangeTime(), modified.addSecs(3600));

    const QDateTime shown = photoDate(info);
    if (info.birthTime().isValid()) {
        EXPECT_EQ(shown, info.birthTime());
        EXPECT_LT(shown, info.metadataChangeTime());
    } else {
        EXPECT_EQ(shown, modified);
    }
}

// A cell whose thumbnail will never come says why, in the picture's place above its name, where a
// cell still loading stays empty; the painted cell shows it as the live item does.
TEST_F(GalleryTest, ACellWithoutAThumbnailSaysWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFileInfoList files = windowtests::makePictures(dir, 1);
    ASSERT_EQ(files.size(), 1);
    ASSERT_TRUE(testsupport::writeFile(dir.filePath(QStringLiteral("huge.bmp")), hugeBmp()));
    ASSERT_TRUE(testsupport::writeFile(dir.filePath(QStringLiteral("text.jpg")), "not a picture"));
    files << QFileInfo(dir.filePath(QStringLiteral("huge.bmp"))) << QFileInfo(dir.filePath(QStringLiteral("text.jpg")));
    const struct
    {
        int state;
        const char* note; // empty: none shows
    } cases[] = {{CImageModel::ThumbnailShown, ""},
                 {CImageModel::ThumbnailTooLarge, "Too large for a thumbnail"},
                 {CImageModel::ThumbnailUnreadable, "No thumbnail: the file cannot be read as a picture"}};
    m_gallery->setFiles(files);
    // Every outcome known, at the cells' final size, and painted.
    ASSERT_TRUE(waitUntil([&] {
        for (int row = 0; row < files.size(); ++row) {
            if (m_gallery->model()->index(row, 0).data(CImageModel::ThumbnailStateRole).toInt() == CImageModel::ThumbnailLoading)
                return false;
        }
        return true;
    }));
    m_gallery->viewport()->update();
    QTest::qWait(100);
    windowtests::saveShot(m_window.get(), QStringLiteral("gallery-thumbnail-notes"));
    const QImage screen = m_window->screen()->grabWindow(m_window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint origin = m_gallery->viewport()->mapTo(m_window.get(), QPoint(0, 0));
    for (int row = 0; row < files.size(); ++row) {
        SCOPED_TRACE(cases[row].note);
        const QModelIndex index = m_gallery->model()->index(row, 0);
        EXPECT_EQ(index.data(CImageModel::ThumbnailStateRole).toInt(), cases[row].state);
        hover(row);
        CGalleryItem* item = live(row);
        ASSERT_NE(item, nullptr);
        QLabel* note = item->thumbnailNote();
        EXPECT_EQ(note->isVisible() ? note->text() : QString(), QString::fromLatin1(cases[row].note));
        if (note->isVisible()) {
            // Whole, inside the cell, above the panel with the name.
            EXPECT_TRUE(item->rect().contains(note->geometry()));
            EXPECT_GE(note->height(), note->heightForWidth(note->width()));
            EXPECT_LE(note->geometry().bottom(), item->content()->geometry().top());
            // The painted cell shows the note: it is not the empty cell of a thumbnail still loading.
            CGalleryItem loading(m_window.get());
            loading.setFileName(index.data(CImageModel::FileNameRole).toString());
            loading.updateStateProperty(CImageModel::NoState);
            loading.setThumbnailState(CImageModel::ThumbnailLoading);
            loading.show();
            QTest::qWait(10);
            const QImage empty = loading.grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QImage painted = screen.copy(m_gallery->visualRect(index).translated(origin));
            ASSERT_EQ(painted.size(), empty.size());
            int differing = 0;
            for (int y = 0; y < painted.height(); ++y)
                for (int x = 0; x < painted.width(); ++x)
                    differing += painted.pixel(x, y) != empty.pixel(x, y);
            EXPECT_GT(differing, 100);
        }
        // The open panel covers the cell: the note gives way to its buttons and comes back after.
        enterPanel(item);
        EXPECT_FALSE(note->isVisible());
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(item->content(), &leave);
        EXPECT_EQ(note->isVisible(), cases[row].note[0] != '\0');
    }
}

TEST_F(GalleryTest, FilterBoxEntriesSelectTheirStates)
{
    QTemporaryDir dir;
    const QFileInfoList pictures = windowtests::makePictures(dir, 10);
    ASSERT_EQ(pictures.size(), 10);
    m_gallery->setFiles(pictures);
    // A photo of each kind of result, as the tally gives them; two waiting, one never started.
    CAnalysisTally tally(10, true);
    const SAnalysisResult results[] = {
        analysisResult(true, 0.9999, 0.1, Error::Success), analysisResult(true, 0.996, 0.1, Error::Success),
        analysisResult(true, 0.992, 0.1, Error::Success),  analysisResult(true, 0.5, 0.1, Error::Success),
        analysisResult(false, 0.0, 0.0, Error::Success),   analysisResult(false, 0.0, 0.0, Error::BrokenImage),
        analysisResult(false, 0.0, 0.0, Error::InconsistentMetadata)};
    for (int row = 0; row < 7; ++row)
        m_gallery->imageModel()->setState(row, CImageModel::State(tally.record(results[row]).state));
    m_gallery->imageModel()->setState(7, CImageModel::Waiting);
    m_gallery->imageModel()->setState(8, CImageModel::Started);

    std::unique_ptr<qcontrols::CComboBox> combo(createGalleryFilterComboBox(CAnalysisTally(10)));
    ASSERT_EQ(combo->count(), CAnalysisTally::EntryCount);
    EXPECT_EQ(combo->textLabel()->text(), QStringLiteral("Showing: All (10)"));
    EXPECT_EQ(combo->itemText(CAnalysisTally::NotProcessed), QStringLiteral("Not processed (10)"));
    setGalleryFilterCounts(combo.get(), tally);
    const struct
    {
        const char* text;
        int shown;
    } entries[] = {
        {"All (10)", 10},
        {"Very high probability (1)", 1},
        {"High probability (1)", 1},
        {"Medium probability (1)", 1},
        {"Low probability (1)", 1},
        {"Fingerprint not found (1)", 1},
        {"Could not be analyzed (1)", 1},
        {"Skipped, different camera (1)", 1},
        {"Not processed (3)", 3},
    };
    for (int i = 0; i < CAnalysisTally::EntryCount; ++i) {
        SCOPED_TRACE(entries[i].text);
        combo->setCurrentIndex(i);
        EXPECT_EQ(combo->currentText(), QString::fromLatin1(entries[i].text));
        EXPECT_EQ(combo->textLabel()->text(), QStringLiteral("Showing: ") + QString::fromLatin1(entries[i].text));
        EXPECT_EQ(galleryFilterMask(combo.get()), CAnalysisTally::stateMask(i));
        m_gallery->filterModel()->setStateFilter(galleryFilterMask(combo.get()));
        EXPECT_EQ(m_gallery->model()->rowCount(), entries[i].shown);
    }
}

