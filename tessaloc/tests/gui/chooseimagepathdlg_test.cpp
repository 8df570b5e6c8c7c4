// The page on which a folder of photos is picked: what a listing shows and remembers, the
// subfolder option, the folder chooser, the wait box's Cancel and the Home button. A small page
// of the tests' own stands for the two real ones; it remembers folders in a list.
#include "windowtestsupport.h"

#include <tessaloc/gui/chooseimagepathdlg.h>
#include <tessaloc/gui/choosepathlearn.h>
#include <tessaloc/gui/gallerywidget.h>
#include <tessaloc/imagesearchtask.h>
#include <tessaloc/settings.h>

#include <qcontrols/classicbutton.h>
#include <qcontrols/folderchoosewidget.h>
#include <qcontrols/messagewidget.h>
#include <qcontrols/modaldialogtemplate.h>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QBoxLayout>
#include <QMutex>
#include <QPushButton>
#include <QSemaphore>
#include <QTreeView>

#include <atomic>
#include <functional>

using windowtests::waitUntil;

namespace {

class CTestChoosePage : public CChooseImagePathDlg
{
public:
    // hold runs on the listing's thread before the search, which then finds nothing once the
    // listing was cancelled meanwhile.
    explicit CTestChoosePage(const QString& start, std::function<void()> hold = {}, QWidget* parent = nullptr)
        : CChooseImagePathDlg(parent), m_start(start), m_hold(std::move(hold))
    {
        scanFolder(lastPath(), true);
    }

    QStringList remembered() const
    {
        QMutexLocker locker(&m_mutex);
        return m_remembered;
    }
    void setStart(const QString& start) { m_start = start; }

protected:
    void setLastPath(const QDir& folder) override
    {
        QMutexLocker locker(&m_mutex);
        m_remembered << folder.absolutePath();
    }
    QDir lastPath() const override { return QDir(m_start); }
    QString titleText() const override { return QStringLiteral("Choose the photos of the test"); }
    std::shared_ptr<qutils::CTask> createSearchTask(const QDir* folder, QFileInfoList* found,
                                                    const bool* includeSubfolders) const override
    {
        const std::function<void()> hold = m_hold;
        return qutils::makeFunctionTask([hold, folder, found, includeSubfolders](qutils::CTask* task) {
            if (hold)
                hold();
            findImageFiles(task, folder, found, includeSubfolders);
        });
    }

private:
    QString m_start;
    std::function<void()> m_hold;
    mutable QMutex m_mutex;
    QStringList m_remembered;
};

class ChooseImagePath : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        CSettings::instance()->setAnalyzeSubdirs(false);
        m_window = windowtests::makeWindow(1.0);
        m_window->show();
    }

    void TearDown() override { CSettings::instance()->setAnalyzeSubdirs(false); }

    // <root>/<name>/: three pictures and a note, and one picture in a subfolder.
    QString makeFolder(const QString& name)
    {
        const QString folder = m_dir.filePath(name);
        QDir().mkpath(folder + QStringLiteral("/sub"));
        QTemporaryDir pictures;
        const QFileInfoList made = windowtests::makePictures(pictures, 4);
        for (int i = 0; i < 3; ++i)
            QFile::copy(made.at(i).filePath(), QStringLiteral("%1/photo%2.png").arg(folder).arg(i));
        QFile::copy(made.at(3).filePath(), folder + QStringLiteral("/sub/deeper.png"));
        QFile note(folder + QStringLiteral("/note.txt"));
        note.open(QIODevice::WriteOnly);
        return folder;
    }

    static QString countText(const CChooseImagePathDlg& page)
    {
        return page.findChild<QLabel*>(QStringLiteral("imagesCount"))->text();
    }
    static QString shownPath(const CChooseImagePathDlg& page)
    {
        return page.findChild<QLineEdit*>(QStringLiteral("editPath"))->text();
    }
    static int galleryRows(const CChooseImagePathDlg& page) { return page.gallery()->imageModel()->rowCount(); }

    QTemporaryDir m_dir;
    std::unique_ptr<CMainWindow> m_window;
};

} // namespace

TEST_F(ChooseImagePath, PageOpensListingItsLastFolderWithOrWithoutSubfolders)
{
    const QString folder = makeFolder(QStringLiteral("set"));
    for (const bool subfolders : {false, true}) {
        SCOPED_TRACE(subfolders);
        CSettings::instance()->setAnalyzeSubdirs(subfolders);
        CTestChoosePage page(folder);
        const int expected = subfolders ? 4 : 3;
        EXPECT_EQ(page.photos().size(), expected);
        EXPECT_EQ(galleryRows(page), expected);
        EXPECT_EQ(countText(page), QStringLiteral("Photos found: %1").arg(expected));
        EXPECT_EQ(shownPath(page), QDir::toNativeSeparators(folder));
        EXPECT_TRUE(page.findChild<QLineEdit*>(QStringLiteral("editPath"))->isReadOnly());
        EXPECT_EQ(page.findChild<QCheckBox*>()->isChecked(), subfolders);
        EXPECT_EQ(page.remembered(), QStringList{folder});
    }
}

// The folder listed is the one the kernel opens under the path: "link/.." beside a link to
// set/sub is set, with its three photos, not the root holding the link, where a folder cleaned
// as text would lead (it holds a photo of its own).
TEST_F(ChooseImagePath, AFolderThroughALinkAndDotDotIsTheOneTheLinkLeadsAbove)
{
    makeFolder(QStringLiteral("set"));
    ASSERT_TRUE(QFile::link(QStringLiteral("set/sub"), m_dir.filePath(QStringLiteral("link"))));
    ASSERT_TRUE(QFile::copy(m_dir.filePath(QStringLiteral("set/photo0.png")), m_dir.filePath(QStringLiteral("decoy.png"))));
    const QString folder = m_dir.filePath(QStringLiteral("link/.."));
    CTestChoosePage page(folder);
    EXPECT_EQ(page.photos().size(), 3);
    EXPECT_EQ(countText(page), QStringLiteral("Photos found: 3"));
    EXPECT_EQ(shownPath(page), QDir::toNativeSeparators(folder));
    for (const QFileInfo& photo : page.photos())
        EXPECT_TRUE(photo.filePath().startsWith(folder + QLatin1Char('/'))) << photo.filePath().toStdString();
}

TEST_F(ChooseImagePath, TogglingSubfoldersStoresTheChoiceAndListsTheShownFolderAgain)
{
    const QString folder = makeFolder(QStringLiteral("set"));
    CTestChoosePage page(folder);
    auto* box = page.findChild<QCheckBox*>();
    const struct
    {
        bool checked;
        int photos;
    } steps[] = {{true, 4}, {false, 3}, {true, 4}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.checked);
        box->setChecked(step.checked);
        EXPECT_EQ(CSettings::instance()->analyzeSubdirs(), step.checked);
        EXPECT_EQ(page.photos().size(), step.photos);
        EXPECT_EQ(galleryRows(page), step.photos);
        EXPECT_EQ(countText(page), QStringLiteral("Photos found: %1").arg(step.photos));
        EXPECT_EQ(shownPath(page), QDir::toNativeSeparators(folder));
    }
    EXPECT_EQ(page.remembered(), QStringList({folder, folder, folder, folder}));
}

TEST_F(ChooseImagePath, WithoutAFolderTogglingSubfoldersListsNothingEvenTheWorkingFolder)
{
    // The working folder holds photos: listing it would show them.
    const QString working = makeFolder(QStringLiteral("working"));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(working));
    {
        CTestChoosePage page(m_dir.filePath(QStringLiteral("gone")));
        EXPECT_EQ(shownPath(page), QString());
        EXPECT_EQ(countText(page), QStringLiteral("Photos found: 0"));
        EXPECT_EQ(galleryRows(page), 0);
        for (const bool checked : {true, false}) {
            page.findChild<QCheckBox*>()->setChecked(checked);
            EXPECT_EQ(CSettings::instance()->analyzeSubdirs(), checked);
            EXPECT_TRUE(page.photos().isEmpty());
            EXPECT_EQ(galleryRows(page), 0);
            EXPECT_EQ(countText(page), QStringLiteral("Photos found: 0"));
        }
        EXPECT_EQ(page.remembered(), QStringList());
    }
    QDir::setCurrent(previous);
}

TEST_F(ChooseImagePath, AFolderThatVanishedLeavesThePageWithoutPhotos)
{
    const QString folder = makeFolder(QStringLiteral("set"));
    CTestChoosePage page(folder);
    ASSERT_EQ(page.photos().size(), 3);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    page.findChild<QCheckBox*>()->setChecked(true);
    EXPECT_TRUE(page.photos().isEmpty());
    EXPECT_EQ(galleryRows(page), 0);
    EXPECT_EQ(countText(page), QStringLiteral("Photos found: 0"));
}

TEST_F(ChooseImagePath, FolderChooserListsTheChosenFolderAndItsCancelChangesNothing)
{
    const QString first = makeFolder(QStringLiteral("first"));
    const QString second = makeFolder(QStringLiteral("second"));
    QDir(second).remove(QStringLiteral("photo2.png"));
    const struct
    {
        const char* button;
        QString shown;
        int photos;
        QStringList remembered;
    } cases[] = {
        {"btnCancel", first, 3, {first}},
        {"btnOk", second, 2, {first, second}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        CTestChoosePage page(first);
        // The chooser opens at the page's last folder.
        page.setStart(second);
        QString title;
        guitest::ModalAnswer answer([&](QWidget* modal) {
            auto* chooser = modal->findChild<qcontrols::CFolderChooseWidget*>();
            ASSERT_NE(chooser, nullptr);
            title = chooser->findChild<QLabel*>(QStringLiteral("labelTitle"))->text();
            auto* button = modal->findChild<QWidget*>(QString::fromLatin1(c.button));
            ASSERT_NE(button, nullptr);
            QTest::mouseClick(button, Qt::LeftButton);
        });
        QTest::mouseClick(page.findChild<QPushButton*>(QStringLiteral("btnChooseDir")), Qt::LeftButton);
        EXPECT_FALSE(answer.timedOut());
        EXPECT_EQ(title, QStringLiteral("Choose the photos of the test"));
        EXPECT_EQ(shownPath(page), QDir::toNativeSeparators(c.shown));
        EXPECT_EQ(page.photos().size(), c.photos);
        EXPECT_EQ(galleryRows(page), c.photos);
        EXPECT_EQ(page.remembered(), c.remembered);
    }
}

TEST_F(ChooseImagePath, WaitBoxShowsTheFolderAsWrittenAndItsCancelEndsTheListing)
{
    // Markup in a folder name is part of the name.
    const QString folder = makeFolder(QStringLiteral("<b>set</b> & more"));
    const char* ways[] = {"Cancel", "Escape"};
    for (const char* way : ways) {
        SCOPED_TRACE(way);
        QSemaphore gate;
        QString title;
        QString description;
        // The listing is held before its search until the box has been answered, which the GUI
        // thread can only do while it keeps running.
        guitest::ModalAnswer answer([&](QWidget* modal) {
            auto* dialog = qobject_cast<qcontrols::CModalDialogTemplate*>(modal);
            ASSERT_NE(dialog, nullptr);
            auto* message = qobject_cast<qcontrols::CMessageWidget*>(dialog->page());
            ASSERT_NE(message, nullptr);
            title = message->title();
            description = windowtests::plainText(message->description());
            if (qstrcmp(way, "Cancel") == 0)
                QTest::mouseClick(dialog->button(qcontrols::EDialogButton::Cancel), Qt::LeftButton);
            else
                QTest::keyClick(modal, Qt::Key_Escape);
            gate.release();
        });
        CTestChoosePage page(folder, [&gate] { gate.tryAcquire(1, 10000); });
        EXPECT_FALSE(answer.timedOut());
        EXPECT_EQ(title, QStringLiteral("Please wait"));
        EXPECT_EQ(description, QStringLiteral("Listing folder %1").arg(QDir::toNativeSeparators(folder)));
        EXPECT_TRUE(page.photos().isEmpty());
        EXPECT_EQ(galleryRows(page), 0);
        EXPECT_EQ(countText(page), QStringLiteral("Photos found: 0"));
        // Remembered and shown all the same.
        EXPECT_EQ(page.remembered(), QStringList{folder});
        EXPECT_EQ(shownPath(page), QDir::toNativeSeparators(folder));
    }
}

TEST_F(ChooseImagePath, TenThousandPhotosAreListedInFull)
{
    const QString folder = m_dir.filePath(QStringLiteral("many"));
    QDir().mkpath(folder);
    for (int i = 0; i < 10000; ++i) {
        QFile file(QStringLiteral("%1/img%2.jpg").arg(folder).arg(i, 5, 10, QLatin1Char('0')));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QFile(folder + QStringLiteral("/readme.txt")).open(QIODevice::WriteOnly);
    CTestChoosePage page(folder);
    EXPECT_EQ(page.photos().size(), 10000);
    EXPECT_EQ(galleryRows(page), 10000);
    EXPECT_EQ(countText(page), QStringLiteral("Photos found: 10000"));
}

namespace {

bool isWaitBox(QWidget* modal)
{
    auto* dialog = qobject_cast<qcontrols::CModalDialogTemplate*>(modal);
    return dialog && qobject_cast<qcontrols::CMessageWidget*>(dialog->page());
}

// A click where the window system would deliver it: through the main window, so that a modal
// box over it keeps the click away.
void clickThroughWindow(CMainWindow* window, QWidget* target)
{
    const QPoint at = target->mapTo(window, target->rect().center());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
}

// What the wait box showed after its Cancel, and where the window stood after the next click.
struct SAfterCancel
{
    bool boxStayed = false;
    QString said;
    bool cancelShown = true;
    QWidget* screen = nullptr;
};

} // namespace

// The search of a listing is held on its thread after Cancel, as a slow folder tree or a stalled
// network folder holds it. The wait box stays, saying that it cancels, and the page under it
// takes no click until the search has ended; then the page shows no photos and can be left.
TEST_F(ChooseImagePath, AfterCancelTheBoxStaysUntilTheSearchHasEndedAndNothingUnderItTakesAClick)
{
    const QString folder = makeFolder(QStringLiteral("set"));
    windowtests::standInForIntroPage();
    enum Start { FirstListing, SubfolderBox, SelectFolder };
    const struct
    {
        Start start;
        const char* tried;
    } cases[] = {{FirstListing, "btnHelp"}, {SubfolderBox, "btnNavigateHome"}, {SelectFolder, "btnNavigateHome"}};
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.start));
        std::atomic<bool> holding{false};
        QSemaphore release;
        const auto hold = [&holding, &release] {
            if (holding.load())
                release.tryAcquire(1, 10000);
        };

        // The page the user starts from, with two buttons like the intro page's: one opens the
        // photo page (its first listing runs inside the click), the other the help page.
        QPointer<CTestChoosePage> page;
        auto* start = new QWidget;
        auto* layout = new QVBoxLayout(start);
        auto* analyze = new QPushButton(QStringLiteral("Analyze"), start);
        analyze->setObjectName(QStringLiteral("btnAnalyze"));
        auto* help = new QPushButton(QStringLiteral("Help"), start);
        help->setObjectName(QStringLiteral("btnHelp"));
        layout->addWidget(analyze);
        layout->addWidget(help);
        QObject::connect(analyze, &QPushButton::clicked, start, [&, start] {
            page = new CTestChoosePage(folder, hold, start);
            m_window->setScreen(page);
        });
        QObject::connect(help, &QPushButton::clicked, start, [this] {
            auto* helpPage = new QLabel(QStringLiteral("help"));
            helpPage->setObjectName(QStringLiteral("helpStandIn"));
            m_window->setScreen(helpPage);
        });
        m_window->setScreen(start);
        if (c.start != FirstListing) {
            page = new CTestChoosePage(folder, hold);
            m_window->setScreen(page);
        }
        QTest::qWait(50);
        QWidget* const listedFrom = m_window->currentScreen();

        SAfterCancel seen;
        // The folder chooser, answered with the folder it opens at.
        std::unique_ptr<windowtests::ModalWhen> chooser;
        if (c.start == SelectFolder)
            chooser = std::make_unique<windowtests::ModalWhen>(
                [](QWidget* modal) { return !isWaitBox(modal); },
                [](QWidget* modal) { guitest::press(modal, "btnOk"); });
        windowtests::ModalWhen answer(isWaitBox, [&](QWidget* modal) {
            auto* box = qobject_cast<qcontrols::CModalDialogTemplate*>(modal);
            QTest::mouseClick(box->button(qcontrols::EDialogButton::Cancel), Qt::LeftButton);
            QTest::qWait(50);
            seen.boxStayed = box->isVisible();
            seen.said = windowtests::plainText(qobject_cast<qcontrols::CMessageWidget*>(box->page())->description());
            seen.cancelShown = box->button(qcontrols::EDialogButton::Cancel)->isVisible();
            clickThroughWindow(m_window.get(), m_window->currentScreen()->findChild<QWidget*>(QLatin1String(c.tried)));
            QTest::qWait(50);
            seen.screen = m_window->currentScreen();
            release.release();
        });
        holding = true;
        switch (c.start) {
        case FirstListing: QTest::mouseClick(analyze, Qt::LeftButton); break;
        case SubfolderBox: page->findChild<QCheckBox*>()->click(); break;
        case SelectFolder:
            QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("btnChooseDir")), Qt::LeftButton);
            break;
        }
        holding = false;

        EXPECT_FALSE(answer.timedOut());
        EXPECT_TRUE(seen.boxStayed);
        EXPECT_EQ(seen.said, QStringLiteral("Cancelling…"));
        EXPECT_FALSE(seen.cancelShown);
        EXPECT_EQ(seen.screen, listedFrom);
        ASSERT_FALSE(page.isNull());
        EXPECT_EQ(m_window->currentScreen(), page.data());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_TRUE(page->photos().isEmpty());
        EXPECT_EQ(galleryRows(*page), 0);
        EXPECT_EQ(countText(*page), QStringLiteral("Photos found: 0"));

        // With the listing over, Home leaves the page, which goes.
        QTest::mouseClick(page->findChild<QWidget*>(QStringLiteral("btnNavigateHome")), Qt::LeftButton);
        EXPECT_EQ(m_window->currentScreen()->objectName(), QStringLiteral("introStandIn"));
        EXPECT_TRUE(waitUntil([&page] { return page.isNull(); }));
    }
    CMainWindow::setIntroPageFactory({});
}

// A page left while its listing runs (a queued Home, say) goes only once the listing is over.
TEST_F(ChooseImagePath, APageLeftWhileItListsGoesOnceTheListingIsOver)
{
    const QString folder = makeFolder(QStringLiteral("set"));
    windowtests::standInForIntroPage();
    std::atomic<bool> holding{false};
    QSemaphore release;
    QPointer<CTestChoosePage> page = new CTestChoosePage(folder, [&holding, &release] {
        if (holding.load())
            release.tryAcquire(1, 10000);
    });
    m_window->setScreen(page);
    bool alive = false;
    windowtests::ModalWhen answer(isWaitBox, [&](QWidget*) {
        m_window->showIntroPage();
        QTest::qWait(50);
        alive = !page.isNull();
        release.release();
    });
    holding = true;
    page->findChild<QCheckBox*>()->click();
    holding = false;
    EXPECT_FALSE(answer.timedOut());
    EXPECT_TRUE(alive);
    EXPECT_TRUE(waitUntil([&page] { return page.isNull(); }));
    EXPECT_EQ(m_window->currentScreen()->objectName(), QStringLiteral("introStandIn"));
    CMainWindow::setIntroPageFactory({});
}

namespace {

// The learn page with its later listings held like the test page's.
class CHeldLearnPage : public CChoosePathLearn
{
public:
    explicit CHeldLearnPage(std::function<void()> hold) : m_hold(std::move(hold)) {}

protected:
    std::shared_ptr<qutils::CTask> createSearchTask(const QDir* folder, QFileInfoList* found,
                                                    const bool* includeSubfolders) const override
    {
        const std::function<void()> hold = m_hold;
        return qutils::makeFunctionTask([hold, folder, found, includeSubfolders](qutils::CTask* task) {
            hold();
            findImageFiles(task, folder, found, includeSubfolders);
        });
    }

private:
    std::function<void()> m_hold;
};

} // namespace

// Next that comes while a listing runs (a queued click) does nothing: the photo list is not that
// of a listing that has ended.
TEST_F(ChooseImagePath, NextDoesNothingWhileAListingRuns)
{
    const QString folder = makeFolder(QStringLiteral("set"));
    CSettings::instance()->setLastTeachingPath(QDir(folder));
    QSemaphore release;
    CHeldLearnPage page([&release] { release.tryAcquire(1, 10000); });
    ASSERT_EQ(page.photos().size(), 3);
    bool refused = false;
    windowtests::ModalWhen refusal(
        [](QWidget* modal) {
            auto* box = modal->findChild<qcontrols::CMessageWidget*>();
            return box && box->title() == QStringLiteral("Not enough images");
        },
        [&refused](QWidget* modal) {
            refused = true;
            guitest::press(modal, "btnOk");
        });
    windowtests::ModalWhen answer(isWaitBox, [&](QWidget*) {
        page.onNext();
        QTest::qWait(50);
        release.release();
    });
    page.findChild<QCheckBox*>()->click();
    EXPECT_FALSE(answer.timedOut());
    EXPECT_FALSE(refused);
    EXPECT_EQ(page.photos().size(), 4);
}

TEST_F(ChooseImagePath, HomeShowsTheIntroPage)
{
    CMainWindow::setIntroPageFactory([](CMainWindow*) {
        auto* intro = new QWidget;
        intro->setObjectName(QStringLiteral("introForTest"));
        return intro;
    });
    auto* page = new CTestChoosePage(makeFolder(QStringLiteral("set")));
    m_window->setScreen(page);
    QTest::mouseClick(page->findChild<QWidget*>(QStringLiteral("btnNavigateHome")), Qt::LeftButton);
    EXPECT_EQ(m_window->currentScreen()->objectName(), QStringLiteral("introForTest"));
    CMainWindow::setIntroPageFactory({});
}

namespace {

struct SScreen
{
    QSize size;
    const char* name;
};

void PrintTo(const SScreen& screen, std::ostream* out)
{
    *out << screen.name;
}

class ChooseImagePathLook : public ::testing::TestWithParam<SScreen>
{
};

QRect inWindow(const QWidget* widget, const QWidget* window)
{
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

} // namespace

// The folder row, the gallery and the navigation row lie inside the window one above the other,
// the folder row's parts side by side, every text whole.
TEST_P(ChooseImagePathLook, PartsSitSideBySideInsideTheWindowWithTheirTextsWhole)
{
    QTemporaryDir dir;
    const QFileInfoList pictures = windowtests::makePictures(dir, 12, QSize(300, 200));
    ASSERT_EQ(pictures.size(), 12);
    auto window = windowtests::makeWindow(1.0, GetParam().size);
    auto* page = new CTestChoosePage(dir.path());
    page->findChild<QLabel*>()->setText(QStringLiteral("Choose the photos of the test"));
    page->findChild<QLabel*>()->setObjectName(QStringLiteral("titleLabel"));
    window->setScreen(page);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QTest::qWait(200);

    const QRect area = window->rect();
    QList<QPair<QString, QRect>> row;
    for (const char* name : {"editPath", "btnChooseDir", "imagesCount"}) {
        auto* part = page->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(part, nullptr) << name;
        row << qMakePair(QString::fromLatin1(name), inWindow(part, window.get()));
    }
    auto* box = page->findChild<QCheckBox*>();
    row.insert(2, qMakePair(QStringLiteral("subfolders"), inWindow(box, window.get())));
    for (int i = 0; i < row.size(); ++i) {
        SCOPED_TRACE(row.at(i).first.toStdString());
        EXPECT_TRUE(area.contains(row.at(i).second));
        if (i > 0) {
            EXPECT_LT(row.at(i - 1).second.right(), row.at(i).second.left());
        }
    }
    EXPECT_GE(box->width(), box->sizeHint().width()) << "check box caption cut";
    auto* count = page->findChild<QLabel*>(QStringLiteral("imagesCount"));
    EXPECT_GE(count->width(), count->fontMetrics().horizontalAdvance(count->text()));
    auto* chooseButton = page->findChild<QPushButton*>(QStringLiteral("btnChooseDir"));
    EXPECT_GE(chooseButton->width(), chooseButton->sizeHint().width());

    const QRect gallery = inWindow(page->gallery(), window.get());
    const QRect home = inWindow(page->findChild<QWidget*>(QStringLiteral("btnNavigateHome")), window.get());
    EXPECT_TRUE(area.contains(gallery));
    EXPECT_TRUE(area.contains(home));
    EXPECT_LT(row.first().second.bottom(), gallery.top());
    EXPECT_LT(gallery.bottom(), home.top());

    const QString shots = qEnvironmentVariable("TESSALOC_SHOTS_DIR");
    if (!shots.isEmpty()) {
        QDir().mkpath(shots);
        EXPECT_TRUE(window->grab().save(QStringLiteral("%1/choose-base-%2.png").arg(shots, QLatin1String(GetParam().name))));
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, ChooseImagePathLook,
                         ::testing::Values(SScreen{QSize(1920, 1080), "1920x1080"}, SScreen{QSize(1200, 740), "1200x740"}),
                         [](const ::testing::TestParamInfo<SScreen>& info) {
                             return std::string("Screen") + std::to_string(info.param.size.width());
                         });
