// The whole road through the real pages, driven as a person would, from the intro page: learn a
// fingerprint from five flat fields of one camera, go Home, analyse all twenty flat fields of both
// cameras against it with an automatic PDF report, look at the gallery, filter it, write another
// report, and close. Every dialog is answered from a timer with a time-out; every page is saved as
// a picture to $TESSALOC_SHOTS_DIR (else <build>/test-shots/walkthrough).
#include "updateengine.h"
#include "windowtestsupport.h"

#include <tessaloc/analysistally.h>
#include <tessaloc/gui/analyzedlg.h>
#include <tessaloc/gui/choosepathanalyze.h>
#include <tessaloc/gui/choosepathlearn.h>
#include <tessaloc/gui/fingerprintinfoscr.h>
#include <tessaloc/gui/gallerywidget.h>
#include <tessaloc/gui/intropagedlg.h>
#include <tessaloc/gui/learninfo.h>
#include <tessaloc/gui/learnscr.h>
#include <tessaloc/multiplethreadanalyzer.h>
#include <tessaloc/settings.h>

#include <qcontrols/classicbutton.h>
#include <qcontrols/combobox.h>
#include <qcontrols/messagewidget.h>
#include <qcontrols/modaldialogtemplate.h>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <QTimer>

using qcontrols::EDialogButton;
using windowtests::ModalWhen;
using windowtests::waitUntil;

namespace {

constexpr int kLongWorkMs = 300000;

QString shotsFolder()
{
    const QString folder = qEnvironmentVariableIsEmpty("TESSALOC_SHOTS_DIR")
        ? QStringLiteral(TESSALOC_BINARY_DIR "/test-shots/walkthrough")
        : qEnvironmentVariable("TESSALOC_SHOTS_DIR");
    QDir().mkpath(folder);
    return folder;
}

bool isFileDialog(QWidget* modal)
{
    return qobject_cast<QFileDialog*>(modal) != nullptr;
}

std::function<void(QWidget*)> saveAs(const QString& path)
{
    return [path](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
    };
}

qcontrols::CMessageWidget* messagePage(QWidget* modal)
{
    auto* dialog = qobject_cast<qcontrols::CModalDialogTemplate*>(modal);
    return dialog ? qobject_cast<qcontrols::CMessageWidget*>(dialog->page()) : nullptr;
}

// Answers the next message box, whenever it comes, with its OK button (or, without one, by
// hiding it) and keeps its title and text. Made before the action that leads to the box.
class CBoxAnswer
{
public:
    explicit CBoxAnswer(int timeoutMs)
        : m_box([](QWidget* modal) { return messagePage(modal) != nullptr; },
                [this](QWidget* modal) {
                    qcontrols::CMessageWidget* page = messagePage(modal);
                    m_seen = page->title() + QStringLiteral(": ") + windowtests::plainText(page->description());
                    auto* dialog = qobject_cast<qcontrols::CModalDialogTemplate*>(modal);
                    if (QWidget* ok = dialog->button(EDialogButton::Ok))
                        QTest::mouseClick(ok, Qt::LeftButton);
                    else
                        dialog->hide();
                },
                timeoutMs)
    {
    }
    // Waits until the box has been answered and closed; its title and text, or "(none)".
    QString seen(int timeoutMs)
    {
        waitUntil([&] { return (m_box.acted() && !QApplication::activeModalWidget()) || m_box.timedOut(); }, timeoutMs);
        return m_seen;
    }

private:
    QString m_seen = QStringLiteral("(none)");
    ModalWhen m_box;
};

bool isPdf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(5) == "%PDF-";
}

class Walkthrough : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_photos = windowtests::sharedPhotos(QStringLiteral("ff-jpg"), 20);
        if (m_photos.isEmpty())
            GTEST_SKIP() << "real photos not found under " TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg";
        if (!m_updates.start(""))
            GTEST_SKIP() << "python3 or openssl not available for the test server";
        ASSERT_TRUE(m_dir.isValid());
        // The reference folder: the first five flat fields of device 0, as links.
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("reference")));
        for (const QFileInfo& photo : m_photos.mid(0, 5))
            ASSERT_TRUE(QFile::link(photo.absoluteFilePath(), m_dir.filePath(QStringLiteral("reference/") + photo.fileName())));
        CSettings::instance()->setLastTeachingPath(QDir(m_dir.filePath(QStringLiteral("reference"))));
        CSettings::instance()->setLastAnalyzePath(QDir(m_photos.first().absolutePath()));
        CSettings::instance()->setLastReport(QFileInfo(m_dir.filePath(QStringLiteral("reports/x.pdf"))));
        QDir(m_dir.path()).mkpath(QStringLiteral("reports"));

        m_window = windowtests::makeWindow(1.0, QSize(1200, 740));
        m_window->setAttribute(Qt::WA_QuitOnClose, false);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void TearDown() override
    {
        m_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    template <typename Page>
    Page* current()
    {
        return qobject_cast<Page*>(m_window->currentScreen());
    }
    void shot(const char* name)
    {
        QTest::qWait(150);
        shotNow(name);
    }
    // From inside a page's own signal, while its work runs.
    void shotNow(const char* name)
    {
        EXPECT_TRUE(m_window->grab().save(shotsFolder() + QStringLiteral("/%1.png").arg(QLatin1String(name)))) << name;
    }
    void click(const char* name)
    {
        QWidget* page = m_window->currentScreen();
        ASSERT_NE(page, nullptr);
        auto* button = page->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->isVisible()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Clicks the button and answers the file dialog it opens with the path; false when none came.
    bool clickAndSaveAs(const char* name, const QString& path)
    {
        ModalWhen destination(isFileDialog, saveAs(path));
        click(name);
        return destination.acted();
    }

    windowtests::CUpdateEngine m_updates;
    QFileInfoList m_photos;
    QTemporaryDir m_dir;
    std::unique_ptr<CMainWindow> m_window;
};

} // namespace

TEST_F(Walkthrough, LearnThenAnalyseBothCamerasReportFilterAndClose)
{
    // Intro.
    m_window->showIntroPage();
    ASSERT_NE(current<CIntroPageDlg>(), nullptr);
    shot("01-intro");

    // Learn: the reference folder is listed, Next asks where the fingerprint goes.
    click("btnLearn");
    auto* choose = current<CChoosePathLearn>();
    ASSERT_NE(choose, nullptr);
    ASSERT_EQ(choose->photos().size(), 5);
    shot("02-learn-choose-folder");
    const QString fingerprint = m_dir.filePath(QStringLiteral("device0.fnp"));
    EXPECT_TRUE(clickAndSaveAs("btnNavigateNext", fingerprint));
    auto* learning = current<CLearnScr>();
    ASSERT_NE(learning, nullptr);
    // A picture of the page once a few photos have been marked.
    int learnChanges = 0;
    QObject learnContext;
    QObject::connect(learning->gallery()->imageModel(), &QAbstractItemModel::dataChanged, &learnContext,
                     [&](const QModelIndex&, const QModelIndex&, const QVector<int>& roles) {
                         if (roles.contains(CImageModel::ItemStateRole) && ++learnChanges == 5)
                             shotNow("03-learning");
                     });
    ASSERT_TRUE(waitUntil([&] { return current<CLearnInfo>() != nullptr; }, kLongWorkMs));
    shot("04-learn-result");
    EXPECT_TRUE(QFileInfo::exists(fingerprint));

    // Home, then Analyze: the learned fingerprint is used without asking for a file.
    click("btnNavigateHomeRight");
    ASSERT_NE(current<CIntroPageDlg>(), nullptr);
    click("btnAnalyze");
    auto* chooseAnalyze = current<CChoosePathAnalyze>();
    ASSERT_NE(chooseAnalyze, nullptr);
    ASSERT_EQ(chooseAnalyze->photos().size(), 20);
    shot("05-analyze-choose-folder");
    {
        ModalWhen noFileDialog(isFileDialog, [](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
        click("btnNavigateNext");
        EXPECT_FALSE(noFileDialog.acted()) << "the fingerprint learned in this run is offered without a dialog";
    }
    auto* info = current<CFingerprintInfoScr>();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(CSettings::instance()->lastRecognizer().absoluteFilePath(), QFileInfo(fingerprint).absoluteFilePath());
    info->pdfReportBox()->setChecked(true);
    shot("06-fingerprint-info");

    // The run, with the automatic report of all photos at its end.
    const QString automatic = m_dir.filePath(QStringLiteral("reports/automatic.pdf"));
    CBoxAnswer reportDone(kLongWorkMs);
    EXPECT_TRUE(clickAndSaveAs("btnNavigateNext", automatic));
    QPointer<CAnalyzeDlg> analysis = current<CAnalyzeDlg>();
    ASSERT_TRUE(analysis);
    ASSERT_NE(analysis->analyzer(), nullptr);
    // A picture of the page half way through the run.
    int finishedPhotos = 0;
    QObject context;
    QObject::connect(analysis->analyzer(), &CMultipleThreadAnalyzer::imageFinished, &context, [&] {
        // Once the page has laid out what the photo changed.
        if (++finishedPhotos == 8)
            QTimer::singleShot(0, &context, [&] { shotNow("07-analysis-running"); });
    });
    EXPECT_TRUE(reportDone.seen(kLongWorkMs).startsWith(QStringLiteral("Finished: Report file was successfully created.")));
    EXPECT_FALSE(analysis->isRunning());
    EXPECT_TRUE(isPdf(automatic)) << automatic.toStdString();

    // Ten photos of the learned camera match, ten of the other camera do not.
    CImageModel* model = analysis->gallery()->imageModel();
    ASSERT_EQ(model->rowCount(), 20);
    int matched = 0;
    int notFound = 0;
    for (int row = 0; row < 20; ++row) {
        const int state = model->state(row);
        // Rows follow the folder's listing order.
        const QString name = QFileInfo(model->index(row).data(CImageModel::PathRole).toString()).fileName();
        const bool device0 = name.startsWith(QLatin1String("Nikon_D70_0_"));
        if (state == CImageModel::NotFound) {
            ++notFound;
            EXPECT_FALSE(device0) << name.toStdString();
        } else {
            ++matched;
            EXPECT_TRUE(device0) << name.toStdString();
            EXPECT_TRUE(state == CImageModel::VeryHigh || state == CImageModel::High || state == CImageModel::Medium
                        || state == CImageModel::Low)
                << state;
        }
    }
    EXPECT_EQ(matched, 10);
    EXPECT_EQ(notFound, 10);
    shot("08-gallery");

    // Filter: only the photos not found.
    analysis->filterComboBox()->setCurrentIndex(CAnalysisTally::NotFound);
    EXPECT_EQ(analysis->gallery()->filterModel()->rowCount(), 10);
    shot("09-gallery-not-found");

    // A report of what the filter shows.
    const QString manual = m_dir.filePath(QStringLiteral("reports/not-found.pdf"));
    {
        CBoxAnswer manualDone(kLongWorkMs);
        EXPECT_TRUE(clickAndSaveAs("btnNavigateSaveReport", manual));
        EXPECT_TRUE(manualDone.seen(kLongWorkMs).startsWith(QStringLiteral("Finished: Report file was successfully created.")));
    }
    EXPECT_TRUE(isPdf(manual)) << manual.toStdString();
    shot("10-after-report");

    // Nothing runs any more: the window closes without a question.
    ModalWhen none([](QWidget*) { return true; }, [](QWidget* modal) { modal->hide(); }, 500);
    EXPECT_TRUE(m_window->close());
    EXPECT_FALSE(none.acted());
    EXPECT_FALSE(m_window->isVisible());
}
