// Learning a fingerprint in the window: the learn page marks each reference photo as the engine
// takes and finishes it, plots the engine's quality values, and moves on to the result page with
// its chart; a failing photo is marked and told; leaving through Home or releasing the page while
// it learns ends its thread cleanly.
#include "windowtestsupport.h"

#include <tessaloc/fingerprint.h>
#include <tessaloc/gui/fingerprintinfo.h>
#include <tessaloc/gui/gallerywidget.h>
#include <tessaloc/gui/learninfo.h>
#include <tessaloc/gui/learnscr.h>
#include <tessaloc/gui/mainwindow.h>
#include <tessaloc/gui/statisticsdlg.h>
#include <tessaloc/settings.h>

#include <qcontrols/messagewidget.h>
#include <qcontrols/richtextbutton.h>

#include <qutils/resultcodes.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>

#include <thread>
#include <vector>

using windowtests::makeWindow;
using windowtests::waitUntil;

namespace {

// Gives the ten photos of one device sorted by name, or an empty list when the folder holds any
// other number. A caller therefore tests isEmpty() once and may then use indexes 0 to 9, and the
// name order makes a slice such as mid(0, 5) pick the same photos on each run.
QFileInfoList flatFields(int device)
{
    const QDir dir(QStringLiteral(TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg"));
    const QFileInfoList photos =
        dir.entryInfoList({QStringLiteral("Nikon_D70_%1_*.JPG").arg(device)}, QDir::Files, QDir::Name);
    return photos.size() == 10 ? photos : QFileInfoList();
}

void processDeferredDeletes()
{
    // Deletions asked for with deleteLater() are sent explicitly, because processEvents() alone
    // does not carry them out when no event loop is running around the test. The second call then
    // handles whatever the destructors posted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Every state each row of a gallery went through, in order.
class StateHistory
{
public:
    // The list gets one entry per row present now, so the gallery must have its files before the
    // history is made. The state a row has at this moment is not recorded; later changes are.
    explicit StateHistory(CImageModel* model) : m_model(model), m_states(model->rowCount())
    {
        // The connection ends with the model, not with this object, and the lambda keeps a bare
        // this. A history must therefore live for as long as its model can still report changes.
        QObject::connect(model, &QAbstractItemModel::dataChanged, model,
                         [this](const QModelIndex& from, const QModelIndex& to, const QVector<int>& roles) {
                             // In Qt an empty role list means that any role may have changed, so
                             // it has to count as a possible state change.
                             if (!roles.isEmpty() && !roles.contains(CImageModel::ItemStateRole))
                                 return;
                             for (int row = from.row(); row <= to.row(); ++row) {
                                 const int state = m_model->state(row);
                                 // A repeated notification with the same state adds nothing:
                                 // Started, Started, VeryHigh is kept as Started, VeryHigh. A
                                 // return to an earlier state after a different one is still
                                 // recorded.
                                 if (m_states[row].isEmpty() || m_states[row].last() != state)
                                     m_states[row] << state;
                             }
                         });
    }
    // value() gives an empty list for a row outside the range, so a wrong row shows up as a failed
    // comparison and not as an access out of bounds.
    QVector<int> of(int row) const { return m_states.value(row); }

private:
    CImageModel* m_model;
    QVector<QVector<int>> m_states;
};

class LearnPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both devices are checked here because the tests draw on either. GoogleTest still calls
        // TearDown after a skip, with m_window null by then, which reset() accepts.
        if (flatFields(0).isEmpty() || flatFields(1).isEmpty())
            GTEST_SKIP() << "real photos not found under " TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg";
        ASSERT_TRUE(m_dir.isValid());
        m_window = windowtests::shownWindowWithIntroStandIn();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void TearDown() override
    {
        // The factory is set on the class and not on one window, so it would carry over into later
        // tests if it stayed.
        CMainWindow::setIntroPageFactory(nullptr);
        // The window and its pages go while m_dir still exists, so a page that is still learning
        // does not lose its destination folder. The deferred deletes follow for pages that were
        // replaced but not yet destroyed.
        m_window.reset();
        processDeferredDeletes();
    }

    // The page as the choose-path page starts it, which has stored the destination as the last
    // fingerprint.
    CLearnScr* startLearning(const QFileInfoList& photos, const QString& destination)
    {
        CSettings::instance()->setLastRecognizer(QFileInfo(destination));
        auto* page = new CLearnScr(photos, QFileInfo(destination));
        // The window takes the page over and deletes it after a later page has replaced it. The
        // returned pointer is good until then, so tests that look at the page after a wait hold it
        // in a QPointer.
        m_window->setScreen(page);
        return page;
    }

    bool introShown() const
    {
        return m_window->currentScreen() && m_window->currentScreen()->objectName() == QLatin1String("introStandIn");
    }

    // Declared before m_window and so destroyed after it, since members are destroyed in reverse
    // order.
    QTemporaryDir m_dir;
    std::unique_ptr<CMainWindow> m_window;
};

} // namespace

TEST_F(LearnPage, FiveFlatFieldsAreMarkedAndPlottedAndTheResultPageTakesTheChart)
{
    // The same five photos are learned twice, first by the engine directly and then through the
    // page. The values of the first run are what the chart of the second must show.
    const QFileInfoList photos = flatFields(0).mid(0, 5);
    const std::vector<testsupport::SProgressCall> calls =
        testsupport::engineProgress(photos, m_dir.filePath("reference.fnp"));
    // The engine's sequence: 0 before the first photo, one value per photo, and the closing call.
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls.front().nmse, 0.0f);

    const QString destination = m_dir.filePath("device0.fnp");
    // A QPointer turns null when its object is destroyed, which is how the test sees later that
    // the page has gone and that the chart has not.
    QPointer<CLearnScr> page = startLearning(photos, destination);
    EXPECT_TRUE(page->isRunning());
    EXPECT_FALSE(page->homeButton()->isVisible());
    EXPECT_EQ(page->gallery()->imageModel()->rowCount(), 5);
    QPointer<CStatisticsDlg> chart = page->chart();
    ASSERT_TRUE(chart);
    EXPECT_TRUE(chart->isVisible());
    EXPECT_EQ(chart->count(), 5);
    // Attached before the first wait, because the expected histories begin with Started and a
    // change that came earlier would be lost.
    StateHistory history(page->gallery()->imageModel());

    // waitUntil gives up after 120000 ms, two minutes, which leaves room for the engine on
    // full-size photos.
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<CLearnInfo*>(m_window->currentScreen()) != nullptr; }, 120000));
    processDeferredDeletes();
    EXPECT_FALSE(page) << "the learn page is released once the result page shows";

    // The chart moved along with every point, one per photo, each the engine's value.
    auto* result = qobject_cast<CLearnInfo*>(m_window->currentScreen());
    // The page is destroyed by now, so a chart that is still there must have been given to the
    // result page before the deletion.
    ASSERT_TRUE(chart);
    EXPECT_EQ(result->chart(), chart.data());
    EXPECT_TRUE(result->isAncestorOf(chart));
    EXPECT_TRUE(chart->isVisible());
    ASSERT_EQ(chart->points().size(), 5);
    for (int i = 0; i < 5; ++i) {
        // Photos are numbered from 1 on the axis. For i = 0 the point is x = 1 with the value of
        // calls[1], and for i = 4 it is x = 5 with calls[5]; the opening zero in calls[0] and the
        // closing call in calls[6] give no point.
        EXPECT_EQ(chart->points()[i].x(), i + 1);
        // The point holds a qreal while the engine reports a float, so the value is narrowed
        // before the two are compared.
        EXPECT_FLOAT_EQ(float(chart->points()[i].y()), calls[size_t(i) + 1].nmse) << i;
    }
    // Exactly two states are expected, so a detour through another state fails as well. The
    // parentheses around the list keep the macro from splitting it at its comma.
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(history.of(row), (QVector<int>{CImageModel::Started, CImageModel::VeryHigh})) << row;

    // The new file is offered to the next analysis and loads.
    EXPECT_EQ(CSettings::instance()->newFingerprintPath(), QFileInfo(destination).absoluteFilePath());
    Error code;
    const CFingerprintPtr learned = CFingerprint::load(QFileInfo(destination), code);
    // The code is checked before the pointer is used, so a file that does not load ends the test
    // here instead of dereferencing null.
    ASSERT_EQ(code, Error::Success);
    EXPECT_EQ(learned->properties().value(InfoType::TrainingImagesCount).toInt(), 5);
    // The value after the last photo.
    EXPECT_FLOAT_EQ(float(learned->properties().value(InfoType::NMSE).toDouble()), calls[5].nmse);
    ASSERT_NE(result->fingerprintInfo(), nullptr);
    EXPECT_EQ(result->fingerprintInfo()->filePath(), QFileInfo(destination).absoluteFilePath());
    ASSERT_NE(result->fingerprintInfo()->valueLabel(InfoType::TrainingImagesCount), nullptr);
    EXPECT_EQ(result->fingerprintInfo()->valueLabel(InfoType::TrainingImagesCount)->text(), QStringLiteral("5"));

    // Home leaves the result page, and the chart goes with it.
    ASSERT_TRUE(result->homeButton()->isVisible());
    QTest::mouseClick(result->homeButton(), Qt::LeftButton);
    EXPECT_TRUE(introShown());
    processDeferredDeletes();
    // The chart became a child of the result page, so it is destroyed together with it.
    EXPECT_FALSE(chart);
}

TEST_F(LearnPage, AFourthPhotoOfHalfTheSizeIsMarkedAndToldAndHomeLeaves)
{
    // Three good photos come first, so the failure falls on row 3 and the rows before it show what
    // happens to work already done.
    QFileInfoList photos = flatFields(0).mid(0, 3);
    const QImage fourth(flatFields(0).at(3).absoluteFilePath());
    ASSERT_FALSE(fourth.isNull());
    const QString half = m_dir.filePath("half.jpg");
    // Halving both sides keeps a readable JPEG of the same scene, so the resolution is what sets
    // this photo apart from the other three.
    ASSERT_TRUE(fourth.scaled(fourth.size() / 2).save(half, "JPG", 95));
    photos << QFileInfo(half);

    const QString message = qutils::CErrorTable::instance()->text(Error::VariousResolution);
    QString title;
    QString told;
    // Prepared before the learning starts, because the error box is modal and has to be answered
    // from inside. The lambda writes to title and told by reference, so both are declared ahead of
    // it.
    guitest::ModalAnswer answer(
        [&](QWidget* modal) {
            if (auto* box = modal->findChild<qcontrols::CMessageWidget*>()) {
                title = box->title();
                told = windowtests::plainText(box->description());
            }
            // Return presses the box's button. Without it the box would stay open and the wait
            // below would run into its limit.
            QTest::keyClick(modal, Qt::Key_Return);
        },
        120000);
    QPointer<CLearnScr> page = startLearning(photos, m_dir.filePath("never.fnp"));
    StateHistory history(page->gallery()->imageModel());
    ASSERT_TRUE(waitUntil([&] { return answer.acted(); }, 120000));
    // Closing the box and the end of the thread are separate events, so both are awaited before
    // the final state is examined.
    ASSERT_TRUE(waitUntil([&] { return !page->isRunning(); }));
    EXPECT_FALSE(answer.timedOut());
    EXPECT_EQ(title, QStringLiteral("Error"));
    EXPECT_EQ(told, message);

    // After a failure the learn page stays, with its marks and its message, and no result page
    // follows.
    ASSERT_EQ(m_window->currentScreen(), page.data());
    CImageModel* model = page->gallery()->imageModel();
    // The failure of the fourth photo does not take back the marks of the three finished ones.
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(history.of(row), (QVector<int>{CImageModel::Started, CImageModel::VeryHigh})) << row;
    EXPECT_EQ(history.of(3), (QVector<int>{CImageModel::Started, CImageModel::NotFound}));
    // The cell shows the same text as the box, with a line break put in front of it.
    EXPECT_EQ(model->index(3).data(CImageModel::DescriptionRole).toString(), QStringLiteral("<br />") + message);
    // Three photos gave three points and the failing one gave none. The points are still held
    // although the chart itself is hidden.
    EXPECT_EQ(page->chart()->points().size(), 3);
    EXPECT_FALSE(page->chart()->isVisible());
    // A failed run leaves no file at the destination and does not offer that path to the next
    // analysis.
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath("never.fnp")));
    EXPECT_TRUE(CSettings::instance()->newFingerprintPath() != QFileInfo(m_dir.filePath("never.fnp")).absoluteFilePath());

    // Home was hidden while the page was learning; after the failure it is the way out.
    ASSERT_TRUE(page->homeButton()->isVisible());
    QTest::mouseClick(page->homeButton(), Qt::LeftButton);
    EXPECT_TRUE(introShown());
    processDeferredDeletes();
    EXPECT_FALSE(page);
}

// A reference photo that opens but cannot be decoded is named as damaged in the box and in its
// cell; its name is shown as written, though it reads like markup.
TEST_F(LearnPage, ADamagedPhotoIsNamedInTheBoxAndItsCell)
{
    QFileInfoList photos = flatFields(0).mid(0, 3);
    QFile source(flatFields(0).at(3).absoluteFilePath());
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray whole = source.readAll();
    const QString cut = m_dir.filePath("cut <i>in half<i> & co.JPG");
    QFile damaged(cut);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // Half of the bytes keep the start of the JPEG intact, so the file opens and is recognised but
    // its image data ends early. The written count is compared so that a short write cannot pass
    // for the intended damage.
    ASSERT_EQ(damaged.write(whole.left(whole.size() / 2)), whole.size() / 2);
    // Closing flushes the buffered bytes, so the engine reads the half that was meant.
    damaged.close();
    photos << QFileInfo(cut);

    const QString message = QStringLiteral("Photo is damaged: cut <i>in half<i> & co.JPG");
    QString told;
    guitest::ModalAnswer answer(
        [&](QWidget* modal) {
            if (auto* box = modal->findChild<qcontrols::CMessageWidget*>())
                told = windowtests::plainText(box->description());
            QTest::keyClick(modal, Qt::Key_Return);
        },
        120000);
    QPointer<CLearnScr> page = startLearning(photos, m_dir.filePath("never.fnp"));
    ASSERT_TRUE(waitUntil([&] { return answer.acted(); }, 120000));
    ASSERT_TRUE(waitUntil([&] { return !page->isRunning(); }));
    EXPECT_FALSE(answer.timedOut());
    EXPECT_EQ(told, message);
    // The line break is markup and the file name is text, so the expected string escapes the
    // message alone. The angle brackets and the ampersand of the name become entities, and the
    // cell displays them as characters.
    EXPECT_EQ(page->gallery()->imageModel()->index(3).data(CImageModel::DescriptionRole).toString(),
              QStringLiteral("<br />") + message.toHtmlEscaped());
}

TEST_F(LearnPage, APageReleasedWhileItLearnsWaitsForTheEngineAndLeavesNothingBehind)
{
    // Ten photos of each device make a run long enough to be interrupted while the engine works.
    const QFileInfoList photos = flatFields(0) + flatFields(1);
    ASSERT_EQ(photos.size(), 20);
    const QString destination = m_dir.filePath("twenty.fnp");
    QPointer<CLearnScr> page = startLearning(photos, destination);
    QPointer<CStatisticsDlg> chart = page->chart();
    // Waiting for the first point proves that the engine has begun. The two checks after it prove
    // that it has not ended, and without them the test could pass without touching the case it is
    // for.
    ASSERT_TRUE(waitUntil([&] { return !chart->points().isEmpty(); }, 120000));
    ASSERT_TRUE(page->isRunning()) << "the page must go while the engine is still at work";
    ASSERT_LT(chart->points().size(), 20);

    // setScreen puts the deletion off, so the page is destroyed in processDeferredDeletes, and the
    // wait for the engine takes place there.
    m_window->setScreen(new QLabel(QStringLiteral("elsewhere")));
    processDeferredDeletes();
    EXPECT_FALSE(page);
    // The chart still belonged to the learn page, since no result page had taken it over, and so
    // it goes too.
    EXPECT_FALSE(chart);
    // The release waited for the engine, which finished its file.
    Error code;
    EXPECT_TRUE(CFingerprint::load(QFileInfo(destination), code));
    EXPECT_EQ(code, Error::Success);
    // Events the worker sent on its way out reach nothing.
    QTest::qWait(50);
}

TEST_F(LearnPage, AnotherThreadCanWaitForTheLearningAndSeeItEnd)
{
    QPointer<CLearnScr> page = startLearning(flatFields(1).mid(0, 3), m_dir.filePath("device1.fnp"));
    // A limit of 0 asks without waiting, and false means that the learning is still going on.
    EXPECT_FALSE(page->waitUntilFinished(0));
    bool waited = false;
    bool runningAfterwards = true;
    // The way a closing window asks: from a thread of its own, while the page's thread works on
    // without the GUI thread.
    std::thread closer([&] {
        // A limit of -1 waits until the learning ends, however long that takes.
        waited = page->waitUntilFinished(-1);
        runningAfterwards = page->isRunning();
    });
    // The GUI thread is blocked here and handles no events, so a learning thread that needed an
    // answer from it would never end. join() also makes the two flags written by the other thread
    // readable without a lock, and the page cannot be deleted meanwhile.
    closer.join();
    EXPECT_TRUE(waited);
    EXPECT_FALSE(runningAfterwards);
    EXPECT_FALSE(page->isRunning());
    // The switch to the result page needs the event loop, which runs again in this wait after the
    // blocked join.
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<CLearnInfo*>(m_window->currentScreen()) != nullptr; }, 60000));
}

TEST_F(LearnPage, AResultWhoseFileCannotBeShownStillShowsTheChartAndHome)
{
    // A plain pointer is enough because the page is not used after the wait, by which time the
    // window has replaced it.
    auto* page = startLearning(flatFields(1).mid(0, 3), m_dir.filePath("device1.fnp"));
    // Something else became the last fingerprint meanwhile, and it cannot be read.
    CSettings::instance()->setLastRecognizer(QFileInfo(m_dir.filePath("gone.fnp")));
    // Taken while the page is still there; after the wait the chart can be reached through this
    // pointer.
    QPointer<CStatisticsDlg> chart = page->chart();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<CLearnInfo*>(m_window->currentScreen()) != nullptr; }, 120000));
    auto* result = qobject_cast<CLearnInfo*>(m_window->currentScreen());
    // Gives events posted by the new page a turn before its labels are examined.
    QTest::qWait(20);
    ASSERT_NE(result->fingerprintInfo(), nullptr);
    auto* message = result->fingerprintInfo()->findChild<QLabel*>(QStringLiteral("lbTitle"));
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->isVisible());
    // No value label exists for a file that could not be read, whereas the five-photo test finds
    // one for each property it asks for.
    EXPECT_EQ(result->fingerprintInfo()->valueLabel(InfoType::NMSE), nullptr);
    ASSERT_TRUE(chart);
    EXPECT_TRUE(chart->isVisible());
    // The chart's points come from the learning itself, so an unreadable file takes nothing away
    // from them.
    EXPECT_EQ(chart->points().size(), 3);
    EXPECT_TRUE(result->homeButton()->isVisible());
}

TEST(StatisticsChart, SizedByTheWindowsScaleTruncated)
{
    // The base size is 500 by 400, multiplied by the scale: 1.25 gives 625 by 500, and 0.83 gives
    // 415 by 332.
    const struct
    {
        double scale;
        QSize size;
    } cases[] = {
        {1.0, QSize(500, 400)},
        {1.25, QSize(625, 500)},
        {0.83, QSize(415, 332)},
        {1.5, QSize(750, 600)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        // The chart gets neither a scale nor a parent, so the window made here decides its size
        // and must exist before the chart is built.
        auto window = makeWindow(c.scale);
        CStatisticsDlg chart(12);
        chart.adjustSize();
        EXPECT_EQ(chart.size(), c.size);
        // Equal minimum and maximum make the size fixed, so a layout can neither stretch nor
        // squeeze the chart.
        EXPECT_EQ(chart.minimumSize(), c.size);
        EXPECT_EQ(chart.maximumSize(), c.size);
    }
}

TEST(StatisticsChart, KeepsTheLargestValueAndNumbersThePointsByPhoto)
{
    CStatisticsDlg chart(10);
    EXPECT_EQ(chart.maximum(), 0.0f);
    const struct
    {
        // Each step pairs an added value with the largest seen so far. After 0.9 the value 0.3
        // leaves the maximum at 0.9, an equal 0.9 changes nothing, and a final 0 still becomes a
        // point of its own.
        float value;
        float maximum;
    } steps[] = {{0.5f, 0.5f}, {0.9f, 0.9f}, {0.3f, 0.9f}, {0.9f, 0.9f}, {0.0f, 0.9f}};
    int photo = 0;
    for (const auto& step : steps) {
        chart.addValue(step.value);
        ++photo;
        EXPECT_EQ(chart.maximum(), step.maximum) << photo;
        // The x value is the running number of the photo, so the fifth value lies at x = 5
        // whatever its size.
        EXPECT_EQ(chart.points().last(), QPointF(photo, step.value));
    }
}

TEST(StatisticsChart, TicksAndTextsFitTheChartInTheProgramsFontsAtEveryScale)
{
    for (const double scale : {1.0, 1.25, 0.83}) {
        for (const int count : {12, 25, 200}) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << ", " << count << " photos");
            auto window = makeWindow(scale);
            auto* chart = new CStatisticsDlg(count, window.get());
            window->setScreen(chart);
            for (int i = 0; i < count; ++i)
                chart->addValue(0.3f / (i + 1));
            const CStatisticsChartPlan plan = chart->plan();
            // Integer division keeps the labels to a readable number. 12 photos give a step of 1
            // and 12 labels, 25 give a step of 2 and 12 labels ending at 24, and 200 give a step
            // of 20 and 10 labels ending at 200.
            const int tick = std::max(count / 10, 1);
            ASSERT_EQ(plan.horizontalLabels.size(), count / tick);
            EXPECT_EQ(plan.horizontalLabels.first().text, QString::number(tick));
            EXPECT_EQ(plan.horizontalLabels.last().text, QString::number(count / tick * tick));
            EXPECT_EQ(plan.markers.size(), count);

            // Every text lies inside the widget, the legend inside the plot, the title above it.
            const QRect widget = chart->rect();
            const auto fontOf = [&](CStatisticsChartPlan::Font kind) {
                // Rebuilds the font for each kind of text from the chart's own font and the plan's
                // pixel sizes. It has to match what the painter uses, or the measured rectangles
                // would say nothing about the picture.
                QFont font = chart->font();
                if (kind == CStatisticsChartPlan::TitleFont || kind == CStatisticsChartPlan::CaptionFont)
                    font.setBold(true);
                if (kind == CStatisticsChartPlan::TitleFont)
                    font.setPixelSize(CStatisticsChartPlan::titlePixelSize(scale));
                if (kind == CStatisticsChartPlan::CaptionFont)
                    font.setPixelSize(CStatisticsChartPlan::captionPixelSize(scale));
                if (kind == CStatisticsChartPlan::TickFont)
                    font.setPixelSize(CStatisticsChartPlan::tickPixelSize(scale));
                return font;
            };
            // The line a text takes, and the ink of its letters.
            const auto box = [&](const CStatisticsChartPlan::SText& text) {
                const QFontMetrics metrics(fontOf(text.font));
                // The plan stores the baseline, so the top of the line lies one ascent above it.
                return QRect(text.baseline.x(), text.baseline.y() - metrics.ascent(), metrics.horizontalAdvance(text.text),
                             metrics.height());
            };
            const auto ink = [&](const CStatisticsChartPlan::SText& text) {
                // tightBoundingRect is relative to the baseline origin, hence the shift. It covers
                // just the drawn letters, which suits the spacing checks, where full line boxes
                // would be too strict.
                return QFontMetrics(fontOf(text.font)).tightBoundingRect(text.text).translated(text.baseline);
            };
            for (const auto& text : {plan.title, plan.legend, plan.caption})
                EXPECT_TRUE(widget.contains(box(text))) << text.text.toStdString();
            EXPECT_TRUE(plan.chart.contains(box(plan.legend)));
            EXPECT_LT(box(plan.title).bottom(), plan.chart.top());
            for (const auto& label : plan.horizontalLabels + plan.verticalLabels)
                EXPECT_TRUE(widget.contains(box(label))) << label.text.toStdString();
            for (const auto& label : plan.horizontalLabels)
                EXPECT_LT(ink(label).bottom() + 2, ink(plan.caption).top()) << label.text.toStdString();
            // right() is the last pixel inside the rectangle, so the 2 leaves at least two free
            // columns: ink ending at 10 allows the next label to begin at 13.
            for (int i = 1; i < plan.horizontalLabels.size(); ++i)
                EXPECT_LT(ink(plan.horizontalLabels[i - 1]).right() + 2, ink(plan.horizontalLabels[i]).left());
            // The vertical labels run from the bottom upwards, so label i must end above the start
            // of label i - 1.
            for (int i = 1; i < plan.verticalLabels.size(); ++i)
                EXPECT_LT(ink(plan.verticalLabels[i]).bottom() + 2, ink(plan.verticalLabels[i - 1]).top());

            // The painter draws what the plan says: the first marker in the chart's colour.
            const QImage picture = chart->grab().toImage();
            // Pictures are written when the variable is set, under names such as
            // chart-0.83-200.png, so no combination overwrites another.
            if (!qEnvironmentVariableIsEmpty("TESSALOC_SHOTS_DIR"))
                picture.save(QStringLiteral("%1/chart-%2-%3.png")
                                 .arg(qEnvironmentVariable("TESSALOC_SHOTS_DIR"), QString::number(scale), QString::number(count)));
            const QPoint middle = plan.markers.first().center();
            EXPECT_EQ(QColor(picture.pixel(middle)), CStatisticsDlg::chartColour());
            // A spot just inside the left edge at half height must show the white ground of the
            // plot.
            EXPECT_EQ(QColor(picture.pixel(plan.chart.topLeft() + QPoint(2, plan.chart.height() / 2))), QColor(Qt::white));
        }
    }
}
