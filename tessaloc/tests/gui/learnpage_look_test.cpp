// The learn page and the learn result page in the window as a person sees them, at large and
// small screens and scales: the chart beside the learning gallery, covering none of its cells, and
// on the result page beside the fingerprint's properties with the Home button below, all inside
// the window. With
// TESSALOC_SHOTS_DIR set the window is saved there as pictures to look at.
#include "windowtestsupport.h"

#include <tessaloc/gui/choosepathlearn.h>
#include <tessaloc/gui/fingerprintinfo.h>
#include <tessaloc/gui/gallerywidget.h>
#include <tessaloc/gui/learninfo.h>
#include <tessaloc/gui/learnscr.h>
#include <tessaloc/gui/mainwindow.h>
#include <tessaloc/gui/statisticsdlg.h>
#include <tessaloc/settings.h>

#include <qcontrols/richtextbutton.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>

using windowtests::areaIn;
using windowtests::waitUntil;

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

class LearnLook : public ::testing::TestWithParam<SScreen>
{
protected:
    void SetUp() override
    {
        const QDir dir(QStringLiteral(TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg"));
        m_photos = dir.entryInfoList({QStringLiteral("Nikon_D70_*.JPG")}, QDir::Files, QDir::Name);
        if (m_photos.size() != 20)
            GTEST_SKIP() << "real photos not found under " TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg";
        ASSERT_TRUE(m_dir.isValid());
        m_window = windowtests::makeWindow(GetParam().scale, GetParam().size);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void TearDown() override
    {
        m_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void shoot(const QString& name)
    {
        windowtests::saveShot(m_window.get(), QStringLiteral("%1-%2").arg(name, QLatin1String(GetParam().name)));
    }

    QFileInfoList m_photos;
    QTemporaryDir m_dir;
    std::unique_ptr<CMainWindow> m_window;
};

} // namespace

TEST_P(LearnLook, ChartBesideTheGalleryWhileLearningAndBesideThePropertiesAfterwards)
{
    // Both devices' flat fields: one camera model, so the engine takes all twenty.
    CSettings::instance()->setLastRecognizer(QFileInfo(m_dir.filePath("look.fnp")));
    auto* page = new CLearnScr(m_photos, QFileInfo(m_dir.filePath("look.fnp")));
    m_window->setScreen(page);
    QPointer<CStatisticsDlg> chart = page->chart();
    ASSERT_TRUE(waitUntil([&] { return chart->points().size() >= 6 || !page->isRunning(); }, 120000));

    const QRect window = m_window->rect();
    const QRect pageRect = areaIn(page, m_window.get());
    const QRect chartRect = areaIn(chart, m_window.get());
    const QRect galleryRect = areaIn(page->gallery(), m_window.get());
    EXPECT_TRUE(window.contains(pageRect));
    EXPECT_TRUE(pageRect.contains(chartRect));
    EXPECT_EQ(chart->size(), chart->minimumSize()) << "the chart is squeezed";
    // No cell, and so no cell's name, lies under the chart; a row of cells fits beside it.
    EXPECT_FALSE(chartRect.intersects(galleryRect));
    const QModelIndex first = page->gallery()->model()->index(0, 0);
    EXPECT_GE(page->gallery()->viewport()->width(), page->gallery()->visualRect(first).width());
    EXPECT_TRUE(chart->isVisible());
    EXPECT_FALSE(page->homeButton()->isVisible());
    // The gallery takes the whole page while the Home button is hidden.
    EXPECT_GE(page->gallery()->height(), pageRect.height() - 30);
    shoot(QStringLiteral("learning"));

    ASSERT_TRUE(waitUntil([&] { return qobject_cast<CLearnInfo*>(m_window->currentScreen()) != nullptr; }, 120000));
    auto* result = qobject_cast<CLearnInfo*>(m_window->currentScreen());
    QTest::qWait(50);
    const QRect resultRect = areaIn(result, m_window.get());
    const QRect movedChart = areaIn(result->chart(), m_window.get());
    const QRect home = areaIn(result->homeButton(), m_window.get());
    const QRect info = areaIn(result->fingerprintInfo(), m_window.get());
    EXPECT_TRUE(window.contains(resultRect));
    for (const QRect& part : {movedChart, home, info})
        EXPECT_TRUE(resultRect.contains(part));
    EXPECT_FALSE(movedChart.intersects(home));
    EXPECT_FALSE(info.intersects(movedChart));
    EXPECT_FALSE(info.intersects(home));
    // Every property row reads in full.
    for (QLabel* label : result->fingerprintInfo()->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->wordWrap())
            continue;
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_GE(label->width(), label->sizeHint().width());
    }
    EXPECT_EQ(result->chart()->points().size(), 20);
    // Home at the right end of the bottom row.
    EXPECT_LE(resultRect.right() - home.right(), 15);
    EXPECT_GE(home.width(), result->homeButton()->sizeHint().width());
    shoot(QStringLiteral("learned"));
}

TEST_P(LearnLook, ChoosePageTitleHintFolderAndNextAllInside)
{
    const QString folder = m_dir.filePath(QStringLiteral("reference"));
    QDir().mkpath(folder);
    for (const QFileInfo& photo : m_photos.mid(0, 5))
        ASSERT_TRUE(QFile::link(photo.absoluteFilePath(), folder + QLatin1Char('/') + photo.fileName()));
    CSettings::instance()->setLastTeachingPath(QDir(folder));
    auto* page = new CChoosePathLearn;
    m_window->setScreen(page);
    ASSERT_TRUE(waitUntil([&] {
        const QModelIndex first = page->gallery()->model()->index(0, 0);
        return !first.data(CImageModel::ImageRole).value<QPixmap>().isNull();
    }, 60000));
    QTest::qWait(300);

    const QRect window = m_window->rect();
    QLabel* title = nullptr;
    for (QLabel* label : page->findChildren<QLabel*>())
        if (label->text().contains(QStringLiteral("reference photos")))
            title = label;
    ASSERT_NE(title, nullptr);
    const QRect titleRect = areaIn(title, m_window.get());
    const QRect next = areaIn(page->nextButton(), m_window.get());
    const QRect gallery = areaIn(page->gallery(), m_window.get());
    for (const QRect& part : {titleRect, next, gallery})
        EXPECT_TRUE(window.contains(part));
    EXPECT_FALSE(titleRect.intersects(gallery));
    EXPECT_FALSE(next.intersects(gallery));
    EXPECT_GE(title->height(), title->heightForWidth(title->width())) << "the hint is cut";
    EXPECT_GE(page->nextButton()->width(), page->nextButton()->sizeHint().width());
    shoot(QStringLiteral("choosepath"));
}

TEST_P(LearnLook, FailedLearningShowsTheMarkedPhotoAndHome)
{
    QFileInfoList photos = m_photos.mid(0, 3);
    const QImage fourth(m_photos.at(3).absoluteFilePath());
    const QString half = m_dir.filePath(QStringLiteral("half.jpg"));
    ASSERT_TRUE(fourth.scaled(fourth.size() / 2).save(half, "JPG", 95));
    photos << QFileInfo(half);
    guitest::ModalAnswer answer(
        [&](QWidget* modal) {
            QTest::qWait(200);
            const QString folder = qEnvironmentVariable("TESSALOC_SHOTS_DIR");
            // The whole screen: the box is a window of its own.
            if (!folder.isEmpty())
                m_window->screen()
                    ->grabWindow(0, m_window->x(), m_window->y(), m_window->width(), m_window->height())
                    .save(QStringLiteral("%1/failed-box-%2.png").arg(folder, QLatin1String(GetParam().name)));
            if (auto* ok = modal->findChild<QAbstractButton*>(QStringLiteral("btnOk")))
                ok->click();
        },
        120000);
    auto* page = new CLearnScr(photos, QFileInfo(m_dir.filePath("failed.fnp")));
    m_window->setScreen(page);
    ASSERT_TRUE(waitUntil([&] { return answer.acted() && !page->isRunning(); }, 120000));
    QTest::qWait(300);
    const QRect pageRect = areaIn(page, m_window.get());
    const QRect home = areaIn(page->homeButton(), m_window.get());
    EXPECT_TRUE(page->homeButton()->isVisible());
    EXPECT_TRUE(pageRect.contains(home));
    EXPECT_FALSE(areaIn(page->gallery(), m_window.get()).intersects(home));
    shoot(QStringLiteral("failed"));
}

INSTANTIATE_TEST_SUITE_P(Screens, LearnLook,
                         ::testing::Values(SScreen{QSize(1920, 1080), 1.0, "1920x1080"},
                                           SScreen{QSize(1200, 740), 1.0, "1200x740"},
                                           SScreen{QSize(1800, 1050), 1.5, "1800x1050Scale150"}),
                         [](const ::testing::TestParamInfo<SScreen>& info) { return std::string(info.param.name); });
