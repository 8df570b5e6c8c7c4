// The pages in a window of the size and scale the program picks for a screen, drawn at a Qt
// scale factor of 1 and of 1.5: every named part lies wholly inside its page and reads whole (a
// rich-text caption is not cut, a plain label not elided). The factor is fixed when the
// application starts, so a case at another factor than this process's runs in a child of this
// program started with QT_SCALE_FACTOR; its result is the case's. With TESSALOC_SHOTS_DIR set,
// each page is saved there.
#include "windowtestsupport.h"

#include <tessaloc/gui/analyzedlg.h>
#include <tessaloc/gui/choosepathanalyze.h>
#include <tessaloc/gui/choosepathlearn.h>
#include <tessaloc/gui/fingerprintinfoscr.h>
#include <tessaloc/gui/gallerywidget.h>
#include <tessaloc/gui/learninfo.h>
#include <tessaloc/gui/statisticsdlg.h>
#include <tessaloc/settings.h>
#include <tessaloc/startup.h>
#include <tessaloc/windowfit.h>

#include <qcontrols/combobox.h>
#include <qcontrols/modaldialogtemplate.h>
#include <qcontrols/richtextbutton.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScreen>

#include <ostream>
#include <tuple>

using windowtests::areaIn;
using windowtests::waitUntil;

namespace {

enum class EPage { LearnChoosePath, AnalyzeChoosePath, FingerprintInfo, LearnResult, FinishedGallery };

struct SScreen
{
    QSize pixels;
    double factor; // QT_SCALE_FACTOR
    const char* name;
};

struct SPageParts
{
    EPage page;
    const char* name;
    QStringList parts; // object names; each names at least one shown widget
};

const SPageParts Pages[] = {
    {EPage::LearnChoosePath,
     "LearnChoosePath",
     {"editPath", "btnChooseDir", "imagesCount", "btnNavigateHome", "btnNavigateNext"}},
    {EPage::AnalyzeChoosePath,
     "AnalyzeChoosePath",
     {"titleLabel", "editPath", "btnChooseDir", "imagesCount", "btnNavigateHome", "btnNavigateNext"}},
    {EPage::FingerprintInfo,
     "FingerprintInfo",
     {"fingerprintHeader", "editFingerprint", "changePathBtn", "fingerprintSettings", "btnNavigateBackLeft",
      "btnNavigateNext"}},
    {EPage::LearnResult, "LearnResult", {"fingerprintHeader", "editFingerprint", "btnNavigateHomeRight"}},
    {EPage::FinishedGallery,
     "FinishedGallery",
     {"titleLabel", "pathLabel", "galleryFilter", "btnNavigateHome", "btnNavigateSaveReport"}},
};

const SScreen Screens[] = {
    {QSize(1920, 1080), 1.5, "1920x1080Factor150"},
    {QSize(1024, 768), 1.5, "1024x768Factor150"},
    {QSize(1920, 1080), 1.0, "1920x1080Factor100"},
    {QSize(1024, 600), 1.0, "1024x600Factor100"},
};

void PrintTo(const SPageParts& page, std::ostream* out)
{
    *out << page.name;
}

void PrintTo(const SScreen& screen, std::ostream* out)
{
    *out << screen.name;
}

using FitCase = std::tuple<SPageParts, SScreen>;

// The window's size and scale as the program picks them for the screen: the screen in the
// factor's pixels, room left for a typical frame.
struct SWindowPlan
{
    double scale;
    QSize size;
};

SWindowPlan windowFor(const SScreen& screen)
{
    const QSize logical(qRound(screen.pixels.width() / screen.factor), qRound(screen.pixels.height() / screen.factor));
    const QMargins frame = windowfit::typicalFrame(96);
    const double scale = startup::uiScale(0, 1.0, 96, windowfit::room(logical, frame));
    const QSize design = startup::minimumWindowSize(scale);
    const windowfit::SPlacement placement =
        windowfit::place(QRect(QPoint(0, 0), logical), frame, design, QRect(QPoint(frame.left(), frame.top()), design));
    return {scale, placement.geometry.size()};
}

double processFactor()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

// Runs the current test in a child of this program drawing at the factor: false when the child
// failed (its output is in the failure), true when it passed.
bool passesInChildAt(double factor)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(factor));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2").arg(QLatin1String(info->test_suite_name()), QLatin1String(info->name()))});
    if (!child.waitForStarted(30000)) {
        ADD_FAILURE() << "the child did not start";
        return false;
    }
    const bool ended = child.waitForFinished(600000);
    if (!ended) {
        child.kill();
        child.waitForFinished(5000);
    }
    const QByteArray output = child.readAll();
    const bool passed = ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                        output.contains("[  PASSED  ] 1 test.");
    EXPECT_TRUE(passed) << "at QT_SCALE_FACTOR=" << factor << ":\n" << output.toStdString();
    return passed;
}

// The summary box of a finished analysis, answered with OK.
bool isMessageBox(QWidget* modal)
{
    return qobject_cast<qcontrols::CModalDialogTemplate*>(modal) != nullptr;
}

class PageFit : public ::testing::TestWithParam<FitCase>
{
protected:
    void TearDown() override
    {
        m_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        qcontrols::CStyleSheetManager::release();
    }

    const SPageParts& page() const { return std::get<0>(GetParam()); }
    const SScreen& screen() const { return std::get<1>(GetParam()); }

    // Five pictures in a folder that both choose-path pages list, and a fingerprint file to show.
    void prepareFiles()
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_photosDir.isValid());
        m_photos = windowtests::makePictures(m_photosDir, 5, QSize(120, 80));
        ASSERT_EQ(m_photos.size(), 5);
        const QString fingerprint = m_dir.filePath(QStringLiteral("camera.fnp"));
        ASSERT_TRUE(windowtests::writeFakeFingerprint(fingerprint, QStringLiteral("Camera of the examined case")));
        CSettings::instance()->setAnalyzeSubdirs(false);
        CSettings::instance()->setNewFingerprintPath(QString());
        CSettings::instance()->setLastTeachingPath(QDir(m_photosDir.path()));
        CSettings::instance()->setLastAnalyzePath(QDir(m_photosDir.path()));
        CSettings::instance()->setLastRecognizer(QFileInfo(fingerprint));
    }

    // The page in the main window, shown and settled: thumbnails read, an analysis finished.
    QWidget* showPage()
    {
        QWidget* shown = nullptr;
        switch (page().page) {
        case EPage::LearnChoosePath:
        case EPage::AnalyzeChoosePath: {
            CChooseImagePathDlg* choose = page().page == EPage::LearnChoosePath
                ? static_cast<CChooseImagePathDlg*>(new CChoosePathLearn)
                : static_cast<CChooseImagePathDlg*>(new CChoosePathAnalyze);
            m_window->setScreen(choose);
            EXPECT_TRUE(waitUntil([&] { return choose->photos().size() == m_photos.size() && thumbnailsIn(choose->gallery()); },
                                  60000));
            shown = choose;
            break;
        }
        case EPage::FingerprintInfo:
            shown = new CFingerprintInfoScr(m_photos);
            m_window->setScreen(shown);
            break;
        case EPage::LearnResult: {
            auto* chart = new CStatisticsDlg(m_photos.size());
            for (int i = 0; i < m_photos.size(); ++i)
                chart->addValue(0.02f / float(i + 1));
            shown = new CLearnInfo(chart);
            m_window->setScreen(shown);
            break;
        }
        case EPage::FinishedGallery: {
            windowtests::ModalWhen summary(isMessageBox, [](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Return); },
                                           120000);
            auto* analysis = new CAnalyzeDlg(m_photos, QString(), false);
            m_window->setScreen(analysis);
            auto* report = analysis->findChild<QWidget*>(QStringLiteral("btnNavigateSaveReport"));
            EXPECT_TRUE(waitUntil([&] { return summary.acted() && !analysis->isRunning() && report->isVisible(); }, 120000));
            EXPECT_TRUE(waitUntil([&] { return thumbnailsIn(analysis->gallery()); }, 60000));
            shown = analysis;
            break;
        }
        }
        QTest::qWait(200);
        return shown;
    }

    static bool thumbnailsIn(CGalleryWidget* gallery)
    {
        const QRect area = gallery->viewport()->rect();
        for (int row = 0; row < gallery->model()->rowCount(); ++row) {
            const QModelIndex index = gallery->model()->index(row, 0);
            if (area.intersects(gallery->visualRect(index)) && index.data(CImageModel::ImageRole).value<QPixmap>().isNull())
                return false;
        }
        return true;
    }

    std::unique_ptr<CMainWindow> m_window;
    QTemporaryDir m_dir;
    QTemporaryDir m_photosDir;
    QFileInfoList m_photos;
};

// The widget shows all of its text or caption in the room it has.
void expectWhole(QWidget* part)
{
    if (auto* button = qobject_cast<qcontrols::CRichTextButton*>(part)) {
        const QSize needed = button->minimumSizeHint();
        EXPECT_GE(button->width(), needed.width()) << "caption cut at the side";
        EXPECT_GE(button->height(), needed.height()) << "caption cut at the bottom";
        // The caption as its label lays it out, in the window's own pixels, fits inside.
        const QSize caption = button->captionLabel()->size();
        EXPECT_GE(button->height(), caption.height()) << "caption taller than the button";
        EXPECT_GE(button->width() - (button->icon().isNull() ? 0 : button->height()), caption.width())
            << "caption wider than the button beside its icon";
    } else if (auto* label = qobject_cast<QLabel*>(part)) {
        const int room = label->contentsRect().width() - label->indent();
        if (label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "lines cut";
        } else if (label->textFormat() == Qt::PlainText) {
            EXPECT_GE(room, label->fontMetrics().horizontalAdvance(label->text())) << "text cut";
        } else {
            EXPECT_GE(label->width(), label->minimumSizeHint().width()) << "text cut";
        }
        EXPECT_GE(label->height(), label->fontMetrics().height()) << "text cut at the bottom";
    } else if (auto* combo = qobject_cast<qcontrols::CComboBox*>(part)) {
        EXPECT_GE(combo->textLabel()->width(), combo->textLabel()->sizeHint().width()) << "choice cut";
        EXPECT_GE(combo->height(), combo->textLabel()->sizeHint().height()) << "choice cut at the bottom";
    } else if (qobject_cast<QCheckBox*>(part) || qobject_cast<QPushButton*>(part)) {
        EXPECT_GE(part->width(), part->sizeHint().width());
        EXPECT_GE(part->height(), part->sizeHint().height());
    } else {
        EXPECT_GE(part->width(), part->minimumSizeHint().width());
        EXPECT_GE(part->height(), part->minimumSizeHint().height());
    }
}

} // namespace

TEST_P(PageFit, EveryNamedPartInsideThePageAndWhole)
{
    if (!qFuzzyCompare(processFactor(), screen().factor)) {
        passesInChildAt(screen().factor);
        return;
    }
    prepareFiles();
    if (HasFatalFailure())
        return;
    const SWindowPlan plan = windowFor(screen());
    m_window = windowtests::makeWindow(plan.scale, plan.size);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    ASSERT_DOUBLE_EQ(m_window->devicePixelRatioF(), screen().factor);
    ASSERT_EQ(m_window->size(), plan.size);

    QWidget* shown = showPage();
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(m_window->currentScreen(), shown);
    windowtests::saveShot(m_window.get(), QStringLiteral("fit-%1-%2").arg(QLatin1String(page().name), QLatin1String(screen().name)));

    const QRect window = m_window->rect();
    const QRect pageArea = shown->rect();
    EXPECT_TRUE(window.contains(areaIn(shown, m_window.get()))) << "the page leaves the window";
    for (const QString& name : page().parts) {
        SCOPED_TRACE(name.toStdString());
        int seen = 0;
        for (QWidget* part : shown->findChildren<QWidget*>(name)) {
            if (!part->isVisible())
                continue;
            ++seen;
            const QRect area = areaIn(part, shown);
            EXPECT_TRUE(pageArea.contains(area)) << "outside the page " << testing::PrintToString(pageArea) << ": "
                                                 << testing::PrintToString(area);
            expectWhole(part);
        }
        EXPECT_GT(seen, 0) << "not shown";
    }
    // Every other text of the page lies inside it too.
    for (QLabel* label : shown->findChildren<QLabel*>()) {
        if (label->isVisible() && !label->text().isEmpty() && !label->isWindow()) {
            EXPECT_TRUE(pageArea.contains(areaIn(label, shown))) << windowtests::readable(label->text()).toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PagesAndScreens, PageFit, ::testing::Combine(::testing::ValuesIn(Pages), ::testing::ValuesIn(Screens)),
                         [](const ::testing::TestParamInfo<FitCase>& info) {
                             return std::string(std::get<0>(info.param).name) + "At" + std::get<1>(info.param).name;
                         });
