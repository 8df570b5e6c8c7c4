// The whole road through the real pages, driven as a person would, from the intro page: learn a
// fingerprint from five flat fields of one camera, go Home, analyse all twenty flat fields of both
// cameras against it with an automatic PDF report, look at the gallery, filter it, write another
// report, and close; and pages left while their thumbnails load. Every dialog is answered from a
// timer with a time-out; every page is saved as a picture to $TESSALOC_SHOTS_DIR (else
// <build>/test-shots/walkthrough). What the log holds afterwards is true: no damage of an intact
// photo, no complaint of Qt about the program's own texts or windows.
#include "testfiles.h"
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

#include <QBuffer>
#include <QCheckBox>
#include <QFile>
#include <QImageWriter>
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

// Lines of the log that tell of damage in a photo (libjpeg's words), or that Qt wrote about the
// program's texts or windows: a placeholder left unfilled, a window the X server refused.
QStringList untrueLines(const testsupport::LogCapture& log, const QString& damagedPhoto = QString())
{
    QStringList untrue;
    for (const QString& line : log.lines()) {
        const bool damage = line.contains(QLatin1String("JPEG")) || line.contains(QLatin1String("premature end"));
        if (damage && !damagedPhoto.isEmpty() && line.endsWith(QStringLiteral(": ") + damagedPhoto))
            continue;
        if (damage || line.contains(QLatin1String("QString::")) || line.contains(QLatin1String("XCB error")))
            untrue << line;
    }
    return untrue;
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
    testsupport::LogCapture log;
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
    EXPECT_EQ(untrueLines(log), QStringList()) << log.text().toStdString();
}

// Pages left while their thumbnails are read give their reads up half way: that is no damage of
// the photos and is not written down. A photo that is damaged is, naming it.
TEST_F(Walkthrough, PagesLeftWhileThumbnailsLoadLeaveNoFalseDamageInTheLog)
{
    const QString folder = m_dir.filePath(QStringLiteral("large photos"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Photos large enough that each thumbnail takes a while to read: baseline and progressive.
    QImage picture(4800, 3200, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            row[x] = qRgb((x * 7 + y) % 256, (y * 3) % 256, (x ^ y) % 256);
    }
    QByteArray last;
    for (int i = 0; i < 10; ++i) {
        QBuffer buffer(&last);
        last.clear();
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setProgressiveScanWrite(i % 3 == 2);
        ASSERT_TRUE(writer.write(picture));
        QFile file(QStringLiteral("%1/photo %2.jpg").arg(folder).arg(i));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(last);
    }
    // The last one cut short in its data.
    const QString damaged = folder + QStringLiteral("/photo 9 cut.jpg");
    {
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(last.left(last.size() / 2));
    }
    CSettings::instance()->setLastAnalyzePath(QDir(folder));
    testsupport::LogCapture log;
    m_window->showIntroPage();
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NE(current<CIntroPageDlg>(), nullptr);
        click("btnAnalyze");
        auto* choose = current<CChoosePathAnalyze>();
        ASSERT_NE(choose, nullptr);
        // Away once the first thumbnails are there, while the others are being read.
        CImageModel* model = choose->gallery()->imageModel();
        ASSERT_TRUE(waitUntil([&] {
            for (int row = 0; row < model->rowCount(); ++row) {
                if (model->index(row).data(CImageModel::ThumbnailStateRole).toInt() != CImageModel::ThumbnailLoading)
                    return true;
            }
            return false;
        }));
        click("btnNavigateHome");
    }
    // The last time every thumbnail is read, the damaged photo's too.
    click("btnAnalyze");
    auto* choose = current<CChoosePathAnalyze>();
    ASSERT_NE(choose, nullptr);
    CImageModel* model = choose->gallery()->imageModel();
    ASSERT_TRUE(waitUntil([&] { return model->rowCount() == 11 && model->pendingRequests() == 0; }, kLongWorkMs));
    QTest::qWait(100);
    shot("11-large-photos");
    EXPECT_EQ(untrueLines(log, QFileInfo(damaged).absoluteFilePath()), QStringList()) << log.text().toStdString();
    bool damageTold = false;
    for (const QString& line : log.lines())
        damageTold = damageTold || (line.contains(QLatin1String("JPEG")) && line.endsWith(QFileInfo(damaged).absoluteFilePath()));
    EXPECT_TRUE(damageTold) << log.text().toStdString();
    click("btnNavigateHome");
}
