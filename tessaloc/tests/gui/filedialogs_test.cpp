// The pages' file dialogs: a name typed without a suffix gets the default one, an open dialog
// starts at the file it is given, and a cancel gives nothing.
#include "windowtestsupport.h"

#include <tessaloc/gui/filedialogs.h>

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QScreen>
#include <QTreeView>

namespace {

// Types the name into the dialog that shows next and confirms it; a null name cancels.
QString answerWith(const char* name, const std::function<QString()>& run, QStringList* shownSelection = nullptr)
{
    guitest::ModalAnswer answer([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        if (shownSelection)
            *shownSelection = dialog->selectedFiles();
        if (!name) {
            dialog->reject();
            return;
        }
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        edit->setText(QString::fromUtf8(name));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    const QString chosen = run();
    EXPECT_FALSE(answer.timedOut());
    return chosen;
}

} // namespace

TEST(FileDialogs, SaveDialogAddsTheDefaultSuffixOnlyToANameTypedWithoutOne)
{
    QTemporaryDir dir;
    const struct
    {
        const char* typed;
        const char* suffix;
        const char* result;
    } cases[] = {
        {"report", "pdf", "report.pdf"},
        {"report.pdf", "pdf", "report.pdf"},
        {"camera one", "fnp", "camera one.fnp"},
        {"camera.fnp", "fnp", "camera.fnp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const QString chosen = answerWith(c.typed, [&] {
            return askSaveFileName(nullptr, QStringLiteral("Save"), dir.path(), QStringLiteral("(*.%1)").arg(c.suffix),
                                   QString::fromLatin1(c.suffix));
        });
        EXPECT_EQ(chosen, dir.filePath(QString::fromUtf8(c.result)));
    }
}

TEST(FileDialogs, OpenDialogStartsAtTheGivenFileAndCancelGivesNothing)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("device0.fnp"));
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));

    QStringList shown;
    const QString chosen = answerWith("device0.fnp", [&] {
        return askOpenFileName(nullptr, QStringLiteral("Open"), file, fingerprintFileFilter());
    }, &shown);
    EXPECT_EQ(shown, QStringList{file});
    EXPECT_EQ(chosen, file);

    EXPECT_EQ(answerWith(nullptr, [&] { return askOpenFileName(nullptr, QStringLiteral("Open"), file, fingerprintFileFilter()); }),
              QString());
    EXPECT_EQ(answerWith(nullptr, [&] {
                  return askSaveFileName(nullptr, QStringLiteral("Save"), dir.path(), QStringLiteral("(*.pdf)"),
                                         QStringLiteral("pdf"));
              }),
              QString());
}

// A name typed with a link and ".." is chosen as the dialog found it: beside real/sub and a link
// to it, "link/../camera.fnp" is real/camera.fnp; cleaned as text it would be camera.fnp beside
// the link, another file or none.
TEST(FileDialogs, ATypedPathIsChosenAsTheDialogFoundIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("real/sub")));
    ASSERT_TRUE(QFile::link(QStringLiteral("real/sub"), dir.filePath(QStringLiteral("link"))));
    ASSERT_TRUE(QFile(dir.filePath(QStringLiteral("real/camera.fnp"))).open(QIODevice::WriteOnly));
    const QString typed = dir.filePath(QStringLiteral("link/../camera.fnp"));
    EXPECT_EQ(answerWith("link/../camera.fnp", [&] {
                  return askOpenFileName(nullptr, QStringLiteral("Open"), dir.path(), fingerprintFileFilter());
              }),
              typed);
    EXPECT_EQ(answerWith("link/../new.pdf", [&] {
                  return askSaveFileName(nullptr, QStringLiteral("Save"), dir.path(), QStringLiteral("(*.pdf)"),
                                         QStringLiteral("pdf"));
              }),
              dir.filePath(QStringLiteral("link/../new.pdf")));
}

TEST(FileDialogs, OnASmallScreenTheNameKeepsAQuarterOfTheList)
{
    const struct
    {
        QList<int> widths;
        int room;
        QList<int> fitted;
    } cases[] = {
        {{300, 100, 150, 200}, 750, {300, 100, 150, 200}},  // room enough
        {{300, 100, 150, 200}, 900, {300, 100, 150, 200}},
        {{300, 100, 150, 200}, 450, {112, 75, 112, 150}},   // a quarter for the name, the rest shared
        {{90, 100, 150, 200}, 450, {90, 80, 120, 160}},     // a short name keeps what it needs
        {{300, 100, 150, 200}, 0, {0, 0, 0, 0}},
        {{300, 100, 150, 200}, -20, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.room);
        EXPECT_EQ(fittedColumnWidths(c.widths, c.room), c.fitted);
    }
}

TEST(FileDialogs, TheDialogShowsEveryColumnWholeAndFitsTheScreen)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("camera_one.fnp"));
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));

    for (bool save : {false, true}) {
        SCOPED_TRACE(save ? "save" : "open");
        bool checked = false;
        guitest::ModalAnswer answer([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
            ASSERT_NE(view, nullptr);
            ASSERT_TRUE(windowtests::waitUntil([&] { return view->model()->rowCount(view->rootIndex()) > 0; }));
            const QModelIndex row = view->model()->index(0, 0, view->rootIndex());
            QHeaderView* header = view->header();
            for (int column = 0; column < 4; ++column) {
                SCOPED_TRACE(column);
                EXPECT_FALSE(header->isSectionHidden(column));
                const QString text = row.sibling(row.row(), column).data().toString();
                EXPECT_GE(header->sectionSize(column), view->fontMetrics().horizontalAdvance(text)) << text.toStdString();
                EXPECT_LE(header->sectionViewportPosition(column) + header->sectionSize(column), view->viewport()->width());
            }
            EXPECT_TRUE(dialog->screen()->availableGeometry().contains(dialog->frameGeometry()));
            checked = true;
            dialog->reject();
        });
        if (save)
            askSaveFileName(nullptr, QStringLiteral("Save"), dir.path(), QStringLiteral("(*.fnp)"), QStringLiteral("fnp"));
        else
            askOpenFileName(nullptr, QStringLiteral("Open"), file, fingerprintFileFilter());
        EXPECT_FALSE(answer.timedOut());
        EXPECT_TRUE(checked);
    }
}
