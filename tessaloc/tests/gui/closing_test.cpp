// Closing the main window while a page's work runs: the question, No leaving everything running
// (the gallery's thumbnails included), Yes stopping an analysis or waiting for a learning run
// behind the waiting box, and no second question once the user has said Yes. A request to end
// answers the question as Yes; work that ends while it is asked takes the question with it.
#include "windowtestsupport.h"

#include <tessaloc/analysistally.h>
#include <tessaloc/gui/analyzedlg.h>
#include <tessaloc/gui/gallerywidget.h>
#include <tessaloc/gui/learninfo.h>
#include <tessaloc/gui/learnscr.h>
#include <tessaloc/settings.h>

#include <qcontrols/classicbutton.h>
#include <qcontrols/messagewidget.h>
#include <qcontrols/modaldialogtemplate.h>


#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

using qcontrols::EDialogButton;
using windowtests::ModalWhen;
using windowtests::waitUntil;

namespace {

qcontrols::CMessageWidget* messagePage(QWidget* widget)
{
    auto* dialog = qobject_cast<qcontrols::CModalDialogTemplate*>(widget);
    return dialog ? qobject_cast<qcontrols::CMessageWidget*>(dialog->page()) : nullptr;
}

bool isQuitQuestion(QWidget* modal)
{
    qcontrols::CMessageWidget* page = messagePage(modal);
    return page && page->title() == QLatin1String("Please confirm")
        && page->description() == QLatin1String("Images are still being processed.\nAre you sure you want to quit?");
}

bool isAnalysisSummary(QWidget* modal)
{
    qcontrols::CMessageWidget* page = messagePage(modal);
    return page && page->title() == QLatin1String("Analysis finished");
}

std::function<void(QWidget*)> press(EDialogButton button)
{
    return [button](QWidget* modal) {
        QTest::mouseClick(qobject_cast<qcontrols::CModalDialogTemplate*>(modal)->button(button), Qt::LeftButton);
    };
}

// Watches for the waiting box while the window closes: how often it was seen on screen, and its
// text.
class CWaitBoxWatch : public QObject
{
public:
    explicit CWaitBoxWatch(QWidget* window) : m_window(window)
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            for (auto* dialog : m_window->findChildren<qcontrols::CModalDialogTemplate*>()) {
                qcontrols::CMessageWidget* page = messagePage(dialog);
                if (dialog->isVisible() && page && page->title().isEmpty()) {
                    ++seen;
                    text = page->description();
                    withoutButtons = true;
                    for (auto* button : dialog->findChildren<qcontrols::CClassicButton*>())
                        withoutButtons = withoutButtons && !button->isVisible();
                }
            }
        });
        m_timer.start(20);
    }
    int seen = 0;
    QString text;
    bool withoutButtons = false;

private:
    QPointer<QWidget> m_window;
    QTimer m_timer;
};

// `times` links to each photo in a folder of the directory, each under a name of its own: work
// that lasts long enough to be closed in the middle.
QFileInfoList linkedPhotos(const QTemporaryDir& dir, const QFileInfoList& photos, int times)
{
    QFileInfoList links;
    QDir(dir.path()).mkpath(QStringLiteral("links"));
    for (int round = 0; round < times; ++round)
        for (const QFileInfo& photo : photos) {
            const QString link = dir.filePath(QStringLiteral("links/%1_%2").arg(round).arg(photo.fileName()));
            if (!QFile::link(photo.absoluteFilePath(), link))
                return QFileInfoList();
            links << QFileInfo(link);
        }
    return links;
}

class Closing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_window = windowtests::makeWindow(1.0);
        m_window->setAttribute(Qt::WA_QuitOnClose, false);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        CMainWindow::setIntroPageFactory([](CMainWindow*) { return new QWidget; });
    }
    void TearDown() override
    {
        CMainWindow::setIntroPageFactory(nullptr);
        m_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<CMainWindow> m_window;
};

} // namespace

TEST_F(Closing, DuringLearningNoKeepsItRunningAndYesWaitsForItsEnd)
{
    const QFileInfoList flatFields = windowtests::sharedPhotos(QStringLiteral("ff-jpg"), 20).mid(0, 10);
    if (flatFields.isEmpty())
        GTEST_SKIP() << "real photos not found under " TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg";
    const QFileInfoList photos = linkedPhotos(m_dir, flatFields, 10);
    ASSERT_EQ(photos.size(), 100);
    const QString destination = m_dir.filePath(QStringLiteral("device0.fnp"));
    CSettings::instance()->setLastRecognizer(QFileInfo(destination));
    QPointer<CLearnScr> page = new CLearnScr(photos, QFileInfo(destination));
    m_window->setScreen(page);
    ASSERT_TRUE(page->isRunning());

    {
        ModalWhen no(isQuitQuestion, press(EDialogButton::No));
        EXPECT_FALSE(m_window->close());
        EXPECT_TRUE(no.acted());
        EXPECT_FALSE(no.timedOut());
    }
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_FALSE(m_window->isClosing());
    EXPECT_TRUE(page && page->isRunning()) << "the learning goes on";
    EXPECT_EQ(page->graphicsEffect(), nullptr) << "the page is no longer dimmed";

    CWaitBoxWatch watch(m_window.get());
    {
        ModalWhen yes(isQuitQuestion, press(EDialogButton::Yes));
        EXPECT_TRUE(m_window->close());
        EXPECT_TRUE(yes.acted());
    }
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_TRUE(m_window->isClosing());
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->isRunning()) << "the window closed only once the learning had ended";
    EXPECT_TRUE(QFileInfo::exists(destination)) << "a learning run is not cut short";
    EXPECT_GT(watch.seen, 0);
    EXPECT_EQ(watch.text, QStringLiteral("Waiting for current operation to finish..."));
    EXPECT_TRUE(watch.withoutButtons);
    QTest::qWait(100);
    EXPECT_EQ(m_window->currentScreen(), page.data()) << "no result page after a confirmed quit";

    // Once confirmed, closing again asks nothing.
    m_window->show();
    ModalWhen none([](QWidget*) { return true; }, [](QWidget* modal) { modal->hide(); }, 500);
    EXPECT_TRUE(m_window->close());
    QTest::qWait(600);
    EXPECT_FALSE(none.acted());
}

namespace {

// Asks the model for a thumbnail at a size nobody has read yet: true when the request is taken
// and the picture then arrives, which only a running thumbnail thread does.
bool thumbnailLoads(CImageModel* model, int row, const QSize& size)
{
    model->setThumbnailSize(size);
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    model->index(row).data(CImageModel::ImageRole);
    if (model->pendingRequests() == 0)
        return false;
    return waitUntil(
        [&] {
            for (const QList<QVariant>& signal : changed) {
                const QModelIndex first = signal.at(0).toModelIndex();
                const QModelIndex last = signal.at(1).toModelIndex();
                const QVector<int> roles = signal.at(2).value<QVector<int>>();
                if (first.row() <= row && row <= last.row() && (roles.isEmpty() || roles.contains(CImageModel::ImageRole)))
                    return true;
            }
            return false;
        },
        30000);
}

} // namespace

TEST_F(Closing, DuringAnalysisNoKeepsItAndItsThumbnailsGoingAndYesStopsItBehindTheWaitingBox)
{
    const QFileInfoList flatFields = windowtests::sharedPhotos(QStringLiteral("ff-jpg"), 20);
    if (flatFields.isEmpty())
        GTEST_SKIP() << "real photos not found under " TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg";
    const QFileInfoList photos = linkedPhotos(m_dir, flatFields, 20);
    ASSERT_EQ(photos.size(), 400);
    const QString fingerprint = windowtests::learnedFingerprintFile();
    ASSERT_FALSE(fingerprint.isEmpty());
    CSettings::instance()->setLastRecognizer(QFileInfo(fingerprint));
    QPointer<CAnalyzeDlg> page = new CAnalyzeDlg(photos, QString(), false);
    m_window->setScreen(page);
    CImageModel* model = page->gallery()->imageModel();
    ASSERT_TRUE(waitUntil([&] { return page->tally().processed() > 0; }, 60000)) << "the run has begun";

    {
        ModalWhen no(isQuitQuestion, press(EDialogButton::No));
        EXPECT_FALSE(m_window->close());
        EXPECT_TRUE(no.acted());
    }
    EXPECT_TRUE(m_window->isVisible());
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->isRunning()) << "the analysis goes on";
    EXPECT_TRUE(thumbnailLoads(model, 19, QSize(41, 37))) << "a window that stays open keeps loading thumbnails";

    CWaitBoxWatch watch(m_window.get());
    {
        ModalWhen yes(isQuitQuestion, press(EDialogButton::Yes));
        EXPECT_TRUE(m_window->close());
        EXPECT_TRUE(yes.acted());
    }
    EXPECT_FALSE(m_window->isVisible());
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->isRunning());
    EXPECT_LT(page->tally().processed(), 400) << "the analysis was stopped, not run to its end";
    EXPECT_GT(watch.seen, 0);
    EXPECT_EQ(watch.text, QStringLiteral("Waiting for current operation to finish..."));
    // No summary after a confirmed quit, and no thumbnails for a window that is gone.
    ModalWhen none([](QWidget*) { return true; }, [](QWidget* modal) { modal->hide(); }, 500);
    QTest::qWait(700);
    EXPECT_FALSE(none.acted());
    model->setThumbnailSize(QSize(43, 39));
    model->index(0).data(CImageModel::ImageRole);
    EXPECT_EQ(model->pendingRequests(), 0);
}

namespace {

bool anyStarted(CImageModel* model)
{
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->state(row) == CImageModel::Started)
            return true;
    return false;
}

bool quitQuestionShown(QWidget* window)
{
    for (auto* dialog : window->findChildren<qcontrols::CModalDialogTemplate*>())
        if (dialog->isVisible() && isQuitQuestion(dialog))
            return true;
    return false;
}

class ClosingAnalysis : public Closing
{
protected:
    // Held photos would keep the analyzer's threads, and the page's end, waiting.
    void TearDown() override
    {
        m_hold.release();
        Closing::TearDown();
    }

    // An analysis of sixty photos, held at the start; null when the shared photos are absent.
    QPointer<CAnalyzeDlg> startHeldAnalysis()
    {
        const QFileInfoList flatFields = windowtests::sharedPhotos(QStringLiteral("ff-jpg"), 20);
        const QString fingerprint = windowtests::learnedFingerprintFile();
        if (flatFields.isEmpty() || fingerprint.isEmpty())
            return nullptr;
        m_hold.hold();
        m_photos = linkedPhotos(m_dir, flatFields, 3);
        CSettings::instance()->setLastRecognizer(QFileInfo(fingerprint));
        QPointer<CAnalyzeDlg> page = new CAnalyzeDlg(m_photos, QString(), false);
        m_window->setScreen(page);
        return page;
    }

    windowtests::CDecodeHold m_hold;
    QFileInfoList m_photos;
};

} // namespace

#define REQUIRE_HELD_ANALYSIS(page)                                                                    \
    if (!(page))                                                                                       \
        GTEST_SKIP() << "real photos not found under " TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg, or learning failed"; \
    ASSERT_TRUE(m_hold.held());                                                                        \
    ASSERT_TRUE(waitUntil([&] { return anyStarted((page)->gallery()->imageModel()); }, 60000))

// A request to end (a signal) while the question is open answers it as Yes would: the analysis
// is stopped behind the waiting box and the window closes.
TEST_F(ClosingAnalysis, ARequestToEndWhileTheQuestionIsOpenClosesAsYesWould)
{
    const QPointer<CAnalyzeDlg> page = startHeldAnalysis();
    REQUIRE_HELD_ANALYSIS(page);
    CWaitBoxWatch watch(m_window.get());
    {
        ModalWhen question(isQuitQuestion, [this](QWidget*) { m_window->closeWithoutAsking(); });
        EXPECT_TRUE(m_window->close());
        EXPECT_TRUE(question.acted());
        EXPECT_FALSE(question.timedOut());
    }
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_TRUE(m_window->isClosing());
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->isRunning());
    EXPECT_EQ(page->tally().processed(), 0) << "the photos held were given up, not analysed";
    EXPECT_GT(watch.seen, 0);
}

// The question asks about running work: when the analysis ends while it is open, the question
// goes before the summary shows, the window stays with the results, and a later close asks
// nothing.
TEST_F(ClosingAnalysis, TheQuestionGoesWhenTheAnalysisEndsFirst)
{
    const QPointer<CAnalyzeDlg> page = startHeldAnalysis();
    REQUIRE_HELD_ANALYSIS(page);
    bool questionAtSummary = true;
    ModalWhen summary(
        isAnalysisSummary,
        [&](QWidget* modal) {
            questionAtSummary = quitQuestionShown(m_window.get());
            press(EDialogButton::Ok)(modal);
        });
    {
        ModalWhen question(isQuitQuestion, [this](QWidget*) { m_hold.release(); });
        EXPECT_FALSE(m_window->close());
        EXPECT_TRUE(question.acted());
        EXPECT_FALSE(question.timedOut()) << "the question outlived the analysis";
    }
    EXPECT_TRUE(waitUntil([&] { return summary.acted(); })) << "the summary shows once the question has gone";
    EXPECT_FALSE(questionAtSummary) << "the summary showed over the question";
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_FALSE(m_window->isClosing());
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->isRunning());
    EXPECT_EQ(page->tally().processed(), m_photos.size()) << "the analysis ran to its end";

    ModalWhen none([](QWidget*) { return true; }, [](QWidget* modal) { modal->hide(); }, 500);
    EXPECT_TRUE(m_window->close());
    QTest::qWait(600);
    EXPECT_FALSE(none.acted()) << "nothing runs any more: nothing to ask";
}

// A request to end that comes after the analysis has taken the question with it, while the
// summary shows, still closes the window: the summary does not hold the question's close.
TEST_F(ClosingAnalysis, ARequestToEndAfterTheQuestionWentWithTheAnalysisStillCloses)
{
    const QPointer<CAnalyzeDlg> page = startHeldAnalysis();
    REQUIRE_HELD_ANALYSIS(page);
    bool closedBySummary = false;
    ModalWhen summary(
        isAnalysisSummary,
        [&](QWidget* modal) {
            m_window->closeWithoutAsking();
            closedBySummary = !m_window->isVisible();
            if (modal->isVisible())
                press(EDialogButton::Ok)(modal);
        });
    {
        ModalWhen question(isQuitQuestion, [this](QWidget*) { m_hold.release(); });
        m_window->close();
        EXPECT_TRUE(question.acted());
    }
    ASSERT_TRUE(waitUntil([&] { return summary.acted(); }));
    EXPECT_TRUE(closedBySummary) << "the request to end was lost";
    EXPECT_FALSE(m_window->isVisible());
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->isRunning());
}

// Learning cannot be held: a hundred photos last long enough for the question to be open when
// the run ends. The result page then shows in the window, which stays.
TEST_F(Closing, TheQuestionGoesWhenLearningEndsFirst)
{
    const QFileInfoList flatFields = windowtests::sharedPhotos(QStringLiteral("ff-jpg"), 20).mid(0, 10);
    if (flatFields.isEmpty())
        GTEST_SKIP() << "real photos not found under " TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg";
    const QFileInfoList photos = linkedPhotos(m_dir, flatFields, 10);
    const QString destination = m_dir.filePath(QStringLiteral("device0.fnp"));
    QPointer<CLearnScr> page = new CLearnScr(photos, QFileInfo(destination));
    m_window->setScreen(page);
    ASSERT_TRUE(page->isRunning());
    {
        ModalWhen question(isQuitQuestion, [](QWidget*) {});
        EXPECT_FALSE(m_window->close());
        EXPECT_TRUE(question.acted());
        EXPECT_FALSE(question.timedOut()) << "the question outlived the learning run";
    }
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_FALSE(m_window->isClosing());
    EXPECT_TRUE(waitUntil([&] { return qobject_cast<CLearnInfo*>(m_window->currentScreen()) != nullptr; }))
        << "the result page shows";
    EXPECT_TRUE(QFileInfo::exists(destination));
}
