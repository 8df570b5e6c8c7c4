// The folder chooser on a scratch tree: which folders get an expand arrow, which picture each
// shows, and what the dialog returns, driven while exec() runs and guarded by a time-out.
#include "guitest.h"

#include <qcontrols/classicbutton.h>
#include <qcontrols/folderchoosewidget.h>
#include <qcontrols/iconfilesystemmodel.h>

#include <platform/drives.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

using qcontrols::CFolderChooseWidget;
using qcontrols::CIconFileSystemModel;
using guitest::press;

namespace {

// <root>/
//   top.jpg, .hiddenTop/
//   empty/
//   onlyFiles/ a.txt b.jpg
//   onlyHidden/ .hidden/
//   withSub/ sub/ note.txt
//   hiddenAndSub/ .git/ photos/
class ScratchTree : public ::testing::Test
{
protected:
    // Builds the tree drawn above. mkpath also creates missing parents, so "onlyHidden/.hidden"
    // makes both folders. A fatal failure here keeps the test body from running on half a tree.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (const char* folder : {".hiddenTop", "empty", "onlyFiles", "onlyHidden/.hidden", "withSub/sub",
                                   "hiddenAndSub/.git", "hiddenAndSub/photos"})
            ASSERT_TRUE(QDir(root()).mkpath(QString::fromLatin1(folder)));
        for (const char* file : {"top.jpg", "onlyFiles/a.txt", "onlyFiles/b.jpg", "withSub/note.txt"}) {
            QFile f(path(file));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }

    QString root() const { return m_dir.path(); }
    QString path(const char* relative) const { return root() + QLatin1Char('/') + QLatin1String(relative); }

    // An empty root path makes the model cover the whole file system, so "/" and the scratch
    // folders can both be looked up. The filter lists folders only, and since it lacks
    // QDir::Hidden, dot folders are left out.
    static void prepare(CIconFileSystemModel& model)
    {
        model.setRootPath(QString());
        model.setFilter(QDir::AllDirs | QDir::NoDot | QDir::NoDotDot);
    }

    // Removes the tree when the fixture is destroyed. Each test gets a fixture of its own, so no
    // test sees another's folders.
    QTemporaryDir m_dir;
};

// Runs the chooser and returns its result. The call to chooseFolder blocks while the dialog is
// open, so the answer has to be set up before it and acts from inside the dialog. The callback is
// expected to close the dialog by a button or a key; timedOut tells the caller when the time-out
// had to step in.
QString runChooser(const QString& start, std::function<void(QWidget* modal, CFolderChooseWidget* page)> act,
                   bool* timedOut)
{
    guitest::ModalAnswer answer([&](QWidget* modal) {
        // Keyboard focus belongs to the active window, so the dialog is made active before the
        // tree is given focus.
        QApplication::setActiveWindow(modal);
        auto* page = modal->findChild<CFolderChooseWidget*>();
        ASSERT_NE(page, nullptr);
        // Focus in the tree would make its first row current if nothing were set.
        page->treeView()->setFocus(Qt::TabFocusReason);
        act(modal, page);
    });
    const QString chosen = CFolderChooseWidget::chooseFolder(QStringLiteral("Choose the folder of photos"), start, nullptr);
    *timedOut = answer.timedOut();
    return chosen;
}

} // namespace

TEST_F(ScratchTree, OnlyFoldersWithAVisibleSubfolderGetAnArrow)
{
    struct Case
    {
        const char* folder;
        bool hasChildren;
    };
    // A folder counts as having children only for a visible subfolder. Files alone or a hidden
    // folder alone are not enough, and in hiddenAndSub it is photos that makes the difference, not
    // .git.
    const Case cases[] = {
        {"empty", false},      {"onlyFiles", false},   {"onlyHidden", false},
        {"withSub", true},     {"hiddenAndSub", true}, {"withSub/sub", false},
    };
    CIconFileSystemModel model;
    prepare(model);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const QModelIndex index = model.index(path(c.folder));
        ASSERT_TRUE(index.isValid());
        EXPECT_EQ(model.hasChildren(index), c.hasChildren);
    }
    // The invisible root keeps "/" visible.
    EXPECT_TRUE(model.hasChildren(QModelIndex()));
    EXPECT_TRUE(model.hasChildren(model.index(QStringLiteral("/"))));
}

TEST_F(ScratchTree, TreeListsFoldersOnlyAndNoHiddenOnes)
{
    CIconFileSystemModel model;
    prepare(model);
    const QModelIndex top = model.index(root());
    ASSERT_TRUE(top.isValid());
    // The folder is read on the model's own thread and its rows arrive through the event loop, so
    // the test below polls instead of reading them at once.
    model.fetchMore(top);
    const QStringList expected{"empty", "hiddenAndSub", "onlyFiles", "onlyHidden", "withSub"};
    QStringList names;
    const bool loaded = QTest::qWaitFor([&] {
        names.clear();
        for (int row = 0; row < model.rowCount(top); ++row)
            names << model.index(row, 0, top).data().toString();
        // Sorting takes the model's row order out of the comparison, so the expected list has to
        // be in sorted order too.
        names.sort();
        return names == expected;
    }, guitest::WaitLimitMs);
    EXPECT_TRUE(loaded);
    // The names are compared once more so that a failure prints what was listed, not just that the
    // wait ran out.
    EXPECT_EQ(names, expected);
}

TEST_F(ScratchTree, DrivesShowTheDrivePictureAndFoldersTheFolderPicture)
{
    CIconFileSystemModel model;
    prepare(model);
    EXPECT_EQ(model.iconPath(QStringLiteral("/")), QStringLiteral(":/Tessaloc/drive.png"));
    // The drives are those of the machine running the test, so their number varies; "/" is checked
    // separately above.
    for (const platform::MountedDrive& drive : platform::mountedDrives()) {
        SCOPED_TRACE(drive.root);
        EXPECT_EQ(model.iconPath(QString::fromStdString(drive.root)), QStringLiteral(":/Tessaloc/drive.png"));
    }
    EXPECT_EQ(model.iconPath(path("withSub")), QStringLiteral(":/Tessaloc/folder.png"));

    // The pictures belong to the program: without them a folder shows no picture.
    const QVariant decoration = model.index(path("withSub")).data(Qt::DecorationRole);
    // The type is checked first because an empty variant would also convert to a null icon and let
    // the next line pass.
    ASSERT_EQ(decoration.userType(), QMetaType::QIcon);
    EXPECT_TRUE(decoration.value<QIcon>().isNull());
}

TEST_F(ScratchTree, FoldersOnNetworkDrivesAreNotReadForTheirArrow)
{
    // The scratch folder "onlyFiles" mounted from a server: its arrow is not looked for there.
    const QByteArray table = "/dev/sda1 / ext4 rw 0 0\n"
                             "server:/export " + QFile::encodeName(path("onlyFiles")) + " nfs4 rw 0 0\n"
                             "/dev/sdb1 " + QFile::encodeName(path("onlyFiles/usb")) + " vfat rw 0 0\n";
    // The model reads this table in place of the system's mounts. It has a local root, a server
    // mount on onlyFiles and a local drive mounted inside that one.
    const QString mounts = guitest::writeTempFile(QStringLiteral("mounts"), table);
    CIconFileSystemModel model(mounts, nullptr);
    prepare(model);
    struct Case
    {
        const char* folder;
        bool network;
    };
    // The innermost mount decides: onlyFiles/usb is local although it lies below the server mount.
    // Paths are matched by whole folder names, so onlyFilesX is not part of onlyFiles. The folder
    // onlyFiles/a/b does not exist, so the answer comes from the path and the table alone.
    for (const Case& c : {Case{"onlyFiles", true}, Case{"onlyFiles/a/b", true}, Case{"onlyFiles/usb", false},
                          Case{"onlyFilesX", false}, Case{"withSub", false}}) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(model.isOnNetworkDrive(path(c.folder)), c.network);
    }
    EXPECT_TRUE(model.isDrive(path("onlyFiles")));
    // onlyFiles holds no subfolder, yet an arrow is reported, because a network folder is not read
    // to find out. The next line shows that a local folder in the same model is still read.
    EXPECT_TRUE(model.hasChildren(model.index(path("onlyFiles"))));
    EXPECT_FALSE(model.hasChildren(model.index(path("onlyHidden"))));
}

TEST_F(ScratchTree, ChooserReturnsTheChosenFolderOrNothing)
{
    struct Case
    {
        const char* name;
        QString start;
        QString choose; // made current before the button, as a click would; empty: none
        const char* button; // null: Escape
        QString result;
    };
    // OK returns the tree's current folder without a trailing slash. A start path that is missing
    // or is a file makes nothing current, so OK then returns an empty string just as Cancel and
    // Escape do.
    const Case cases[] = {
        {"OK on the start folder", path("withSub/sub"), QString(), "btnOk", path("withSub/sub")},
        {"OK on another folder", path("withSub/sub"), path("hiddenAndSub/photos"), "btnOk", path("hiddenAndSub/photos")},
        {"start folder with a trailing slash", path("onlyFiles") + QLatin1Char('/'), QString(), "btnOk", path("onlyFiles")},
        {"Cancel", path("withSub"), QString(), "btnCancel", QString()},
        {"Escape", path("withSub"), QString(), nullptr, QString()},
        {"start folder that does not exist", path("missing"), QString(), "btnOk", QString()},
        {"start at a file", path("top.jpg"), QString(), "btnOk", QString()},
        {"no start folder", QString(), QString(), "btnOk", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString dialogName;
        bool nameColumnOnly = false;
        bool timedOut = false;
        // The dialog exists only while this callback runs, so what is to be checked later is
        // copied into locals. The checks follow once the chooser has returned.
        const QString chosen = runChooser(c.start, [&](QWidget* modal, CFolderChooseWidget* page) {
            dialogName = modal->objectName();
            QTreeView* tree = page->treeView();
            // A file system model has four columns: name, size, type and date. Only the name is to
            // stay visible, and without a header.
            nameColumnOnly = tree->header()->isHidden() && !tree->isColumnHidden(0) && tree->isColumnHidden(1)
                && tree->isColumnHidden(2) && tree->isColumnHidden(3);
            // With no folder to choose, the tree keeps the current item that the chooser set from
            // the start path.
            if (!c.choose.isEmpty())
                tree->setCurrentIndex(page->model()->index(c.choose));
            if (c.button)
                press(modal, c.button);
            else
                QTest::keyClick(modal, Qt::Key_Escape);
        }, &timedOut);
        EXPECT_FALSE(timedOut);
        EXPECT_EQ(chosen, c.result);
        EXPECT_EQ(dialogName, QStringLiteral("chooseFolderDlg"));
        EXPECT_TRUE(nameColumnOnly);
    }
}

TEST_F(ScratchTree, ListingsAreTrackedUntilTheyComeBack)
{
    CIconFileSystemModel model;
    prepare(model);
    const QModelIndex top = model.index(root());
    ASSERT_TRUE(model.canFetchMore(top));
    // The spy is connected before the fetch, so the signal cannot be missed.
    QSignalSpy loaded(&model, &QFileSystemModel::directoryLoaded);
    model.fetchMore(top);
    model.fetchMore(top); // asked of the gatherer once
    // Two fetches leave one entry. The end of the listing is delivered through the event loop,
    // which has not run yet, so the folder is still pending at this point.
    EXPECT_EQ(model.pendingListings(), QStringList{root()});
    ASSERT_TRUE(loaded.wait(guitest::WaitLimitMs));
    EXPECT_FALSE(model.hasPendingListings());
}

TEST_F(ScratchTree, TreeWithAListingOutIsLeftBehindNotWaitedFor)
{
    struct Case
    {
        bool listingBack;
        bool modelReleased;
    };
    // The two cases differ in whether the listing is back when the page is deleted. If it is, the
    // model goes with the page; if not, the model outlives it for a while.
    for (const Case& c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.listingBack);
        auto* page = new CFolderChooseWidget(QStringLiteral("Choose"), QString(), nullptr);
        // The pointer turns null when the model is destroyed, which is how the test sees whether
        // the model outlived its page.
        QPointer<CIconFileSystemModel> model(page->model());
        QSignalSpy loaded(model.data(), &QFileSystemModel::directoryLoaded);
        // The listing's end arrives through the event loop, which runs only while waiting here.
        model->fetchMore(model->index(path("withSub")));
        // Only this wait runs the event loop. Without it the listing stays out, even if the
        // reading itself has already finished.
        if (c.listingBack) {
            ASSERT_TRUE(loaded.wait(guitest::WaitLimitMs));
        }
        EXPECT_EQ(model->hasPendingListings(), !c.listingBack);
        delete page;
        EXPECT_EQ(model.isNull(), c.modelReleased);
        // A tree left behind goes once its listing has come back.
        QTRY_VERIFY_WITH_TIMEOUT(model.isNull(), guitest::WaitLimitMs);
    }
}

TEST_F(ScratchTree, TreesLeftBehindAreReleasedAtTheEndOnceTheirListingsAreBack)
{
    // Their gatherer threads must not outlive the application object.
    auto* page = new CFolderChooseWidget(QStringLiteral("Choose"), QString(), nullptr);
    QPointer<CIconFileSystemModel> model(page->model());
    model->fetchMore(model->index(path("withSub")));
    delete page; // no event has run: the listing is still out
    ASSERT_FALSE(model.isNull());
    // No event loop runs between the delete and the check, so this call itself has to see the
    // listing come back and release the model before it returns.
    CFolderChooseWidget::releaseLeftBehindTrees(5000);
    EXPECT_TRUE(model.isNull());
}

TEST_F(ScratchTree, StartFolderIsAskedOnAnotherThread)
{
    struct Case
    {
        const char* path;
        bool isFolder;
    };
    // An existing file and a missing path both give false, so a true answer means a folder and not
    // merely that something exists there.
    for (const Case& c : {Case{"withSub", true}, Case{"top.jpg", false}, Case{"missing", false}, Case{"", true}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CFolderChooseWidget::isFolderWithin(path(c.path), CFolderChooseWidget::StartFolderTimeoutMs), c.isFolder);
    }
}
