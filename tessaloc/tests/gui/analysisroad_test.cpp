// The road of an analysis through the real pages, driven as a person would: the folder and the
// fingerprint on the choose-path page, the options on the fingerprint info page, the run, its
// results, the filter and the report on the analysis page. Buttons are found by their names and
// every dialog is answered from a timer with a time-out.
#include "windowtestsupport.h"

#include <tessaloc/gui/analyzedlg.h>
#include <tessaloc/gui/choosepathanalyze.h>
#include <tessaloc/gui/fingerprintinfo.h>
#include <tessaloc/gui/fingerprintinfoscr.h>
#include <tessaloc/gui/gallerywidget.h>
#include <tessaloc/multiplethreadanalyzer.h>
#include <tessaloc/settings.h>

#include <qcontrols/classicbutton.h>
#include <qcontrols/combobox.h>
#include <qcontrols/messagewidget.h>
#include <qcontrols/modaldialogtemplate.h>

#include <qutils/filenames.h>
#include <qutils/picturedecode.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextDocument>

#include <sys/stat.h>

using qcontrols::EDialogButton;
using windowtests::ModalWhen;
using windowtests::waitUntil;

namespace {

constexpr int kRunTimeoutMs = 600000;

const QString kPhotoFolder = QStringLiteral(TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg");

bool isFileDialog(QWidget* modal)
{
    return qobject_cast<QFileDialog*>(modal) != nullptr;
}

// Types the path into the file dialog and confirms it; an empty path cancels.
void answerFileDialog(QWidget* modal, const QString& path)
{
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (path.isEmpty()) {
        dialog->reject();
        return;
    }
    // As a click on the file, or its name typed, would do.
    dialog->selectFile(path);
    QMetaObject::invokeMethod(dialog, "accept");
}

qcontrols::CMessageWidget* messagePage(QWidget* modal)
{
    auto* dialog = qobject_cast<qcontrols::CModalDialogTemplate*>(modal);
    return dialog ? qobject_cast<qcontrols::CMessageWidget*>(dialog->page()) : nullptr;
}

std::function<bool(QWidget*)> messageTitled(const QString& title)
{
    return [title](QWidget* modal) {
        qcontrols::CMessageWidget* page = messagePage(modal);
        return page && page->title() == title;
    };
}

// Reads the box's text into *text and presses the button.
std::function<void(QWidget*)> readAndPress(QString* text, EDialogButton button = EDialogButton::Ok)
{
    return [text, button](QWidget* modal) {
        if (text)
            *text = windowtests::plainText(messagePage(modal)->description());
        QTest::mouseClick(qobject_cast<qcontrols::CModalDialogTemplate*>(modal)->button(button), Qt::LeftButton);
    };
}

void click(QWidget* page, const char* name)
{
    auto* button = page->findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    ASSERT_TRUE(button->isVisible()) << name;
    QTest::mouseClick(button, Qt::LeftButton);
}

bool shown(QWidget* page, const char* name)
{
    auto* widget = page->findChild<QWidget*>(QString::fromLatin1(name));
    return widget && widget->isVisible();
}

QString labelText(QWidget* page, const char* name)
{
    auto* label = page->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<no label>");
}

QStringList filterTexts(CAnalyzeDlg* page)
{
    QStringList texts;
    for (int i = 0; i < page->filterComboBox()->count(); ++i)
        texts << page->filterComboBox()->itemText(i);
    return texts;
}

int countIn(const QString& entry)
{
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("\\((\\d+)\\)$")).match(entry);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

bool isPdf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(5) == "%PDF-";
}

// The report's text when a PDF reader is at hand; empty otherwise.
QString pdfText(const QString& path)
{
    const QString reader = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (reader.isEmpty())
        return QString();
    QProcess process;
    process.start(reader, {QStringLiteral("-layout"), path, QStringLiteral("-")});
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The targets of the links of a rich text, as a person's click would get them.
QStringList linkTargets(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    QStringList links;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isAnchor())
                links << it.fragment().charFormat().anchorHref();
        }
    }
    return links;
}

class AnalysisRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        CSettings* settings = CSettings::instance();
        settings->setAnalyzeSubdirs(false);
        settings->setNewFingerprintPath(QString());
        settings->setLastRecognizer(QFileInfo(QDir::homePath()));
        settings->setLastReport(QFileInfo(QDir::homePath()));
        m_window = windowtests::makeWindow(1.0);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void TearDown() override { CSettings::instance()->setNewFingerprintPath(QString()); }

    // The learned fingerprint, or a skip when the shared photos are absent.
    QString learned()
    {
        const QString file = windowtests::learnedFingerprintFile();
        return file;
    }

    static QFileInfoList photos(const char* pattern, int from, int count)
    {
        return QDir(kPhotoFolder).entryInfoList({QString::fromLatin1(pattern)}, QDir::Files, QDir::Name).mid(from, count);
    }

    // Runs an analysis page to its end; the box or report that ends it is the caller's to answer.
    CAnalyzeDlg* runPage(const QFileInfoList& photoList, const QString& report, bool skip)
    {
        auto* page = new CAnalyzeDlg(photoList, report, skip);
        m_window->setScreen(page);
        return page;
    }

    static bool ended(CAnalyzeDlg* page) { return !page->isRunning() && shown(page, "btnNavigateHome"); }

    // The twenty shared photos, with a fingerprint that loads but that no engine made, for runs
    // cancelled before the engine is asked; empty when the photos are absent.
    QFileInfoList twentyWithFakeFingerprint()
    {
        const QFileInfoList twenty = QDir(kPhotoFolder).entryInfoList({QStringLiteral("*.JPG")}, QDir::Files, QDir::Name);
        const QString fake = m_dir.filePath(QStringLiteral("fake.fnp"));
        if (twenty.size() != 20 || !windowtests::writeFakeFingerprint(fake, QString()))
            return QFileInfoList();
        CSettings::instance()->setLastRecognizer(QFileInfo(fake));
        return twenty;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<CMainWindow> m_window;
};

#define REQUIRE_PHOTOS(fingerprint)                                                                    \
    if ((fingerprint).isEmpty())                                                                       \
    GTEST_SKIP() << "the shared photos are not under " TESSALOC_TEST_DATA_DIR " or learning failed"

} // namespace

TEST_F(AnalysisRoad, FromTheFolderThroughTheFingerprintToTheResultsAndTheReport)
{
    const QString fingerprint = learned();
    REQUIRE_PHOTOS(fingerprint);
    CSettings::instance()->setLastAnalyzePath(QDir(kPhotoFolder));

    auto* choose = new CChoosePathAnalyze;
    m_window->setScreen(choose);
    EXPECT_EQ(labelText(choose, "titleLabel"), QStringLiteral("Choose folder with photos to analyze"));
    EXPECT_EQ(labelText(choose, "imagesCount"), QStringLiteral("Photos found: 20"));
    // The folder as it was listed: absolute, not cleaned.
    EXPECT_EQ(choose->findChild<QLineEdit*>(QStringLiteral("editPath"))->text(),
              QDir::toNativeSeparators(qutils::absolutePathAsWritten(kPhotoFolder)));

    QString openTitle;
    ModalWhen open(isFileDialog, [&](QWidget* modal) {
        openTitle = modal->windowTitle();
        answerFileDialog(modal, fingerprint);
    });
    click(choose, "btnNavigateNext");
    EXPECT_FALSE(open.timedOut());
    EXPECT_EQ(openTitle, QStringLiteral("Select fingerprint file"));
    EXPECT_EQ(CSettings::instance()->lastRecognizer().absoluteFilePath(), fingerprint);

    auto* info = qobject_cast<CFingerprintInfoScr*>(m_window->currentScreen());
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->info()->valueLabel(InfoType::Model), nullptr);
    EXPECT_EQ(info->info()->valueLabel(InfoType::Model)->text(), QStringLiteral("NIKON D70"));
    EXPECT_EQ(info->info()->valueLabel(InfoType::TrainingImagesCount)->text(), QStringLiteral("5"));
    EXPECT_FALSE(info->skipOtherCameraBox()->isChecked());
    ASSERT_FALSE(info->pdfReportBox()->isChecked());
    info->pdfReportBox()->setChecked(true);

    // Typed without its suffix.
    const QString report = m_dir.filePath(QStringLiteral("report"));
    QString saveTitle;
    ModalWhen save(isFileDialog, [&](QWidget* modal) {
        saveTitle = modal->windowTitle();
        answerFileDialog(modal, report);
    });
    QString finished;
    ModalWhen done(messageTitled(QStringLiteral("Finished")), readAndPress(&finished), kRunTimeoutMs);
    QString error;
    ModalWhen refused(messageTitled(QStringLiteral("Error")), readAndPress(&error), kRunTimeoutMs);
    click(info, "btnNavigateNext");
    EXPECT_FALSE(save.timedOut());
    EXPECT_EQ(saveTitle, QStringLiteral("Choose destination for report"));

    auto* analyze = qobject_cast<CAnalyzeDlg*>(m_window->currentScreen());
    ASSERT_NE(analyze, nullptr);
    EXPECT_EQ(analyze->reportDestination(), report + QStringLiteral(".pdf"));
    ASSERT_TRUE(waitUntil([&] { return ended(analyze) && done.acted(); }, kRunTimeoutMs));
    EXPECT_FALSE(refused.acted()) << error.toStdString();

    const QStringList filter = filterTexts(analyze);
    ASSERT_EQ(filter.size(), 9);
    EXPECT_EQ(filter.at(0), QStringLiteral("All (20)"));
    EXPECT_EQ(filter.at(5), QStringLiteral("Fingerprint not found (10)"));
    EXPECT_EQ(filter.at(6), QStringLiteral("Could not be analyzed (0)"));
    EXPECT_EQ(filter.at(7), QStringLiteral("Skipped, different camera (0)"));
    EXPECT_EQ(filter.at(8), QStringLiteral("Not processed (0)"));
    EXPECT_EQ(countIn(filter.at(1)) + countIn(filter.at(2)) + countIn(filter.at(3)) + countIn(filter.at(4)), 10);

    // Device 0's photos match, device 1's do not.
    CImageModel* model = analyze->gallery()->imageModel();
    ASSERT_EQ(model->rowCount(), 20);
    for (int row = 0; row < 20; ++row) {
        const QString name = model->index(row).data(CImageModel::FileNameRole).toString();
        SCOPED_TRACE(name.toStdString());
        const int state = model->state(row);
        if (name.contains(QLatin1String("_0_"))) {
            EXPECT_TRUE(state == 16 || state == 32 || state == 64 || state == 128) << state;
        } else {
            EXPECT_EQ(state, 256);
        }
    }

    EXPECT_TRUE(isPdf(report + QStringLiteral(".pdf")));
    EXPECT_EQ(CSettings::instance()->lastReport().absoluteFilePath(), report + QStringLiteral(".pdf"));
    EXPECT_TRUE(finished.startsWith(QStringLiteral("Report file was successfully created.")));
    EXPECT_TRUE(finished.contains(QStringLiteral("Click to view folder with the report."))) << finished.toStdString();
    EXPECT_EQ(labelText(analyze, "titleLabel"), QStringLiteral("Analysis finished"));
    EXPECT_TRUE(shown(analyze, "btnNavigateHome"));
    EXPECT_TRUE(shown(analyze, "btnNavigateSaveReport"));
    EXPECT_FALSE(shown(analyze, "btnNavigateCancel"));
    EXPECT_FALSE(shown(analyze, "progressLabel"));
    const QString text = pdfText(report + QStringLiteral(".pdf"));
    if (!text.isEmpty()) {
        EXPECT_TRUE(text.contains(QStringLiteral("All photos")));
    }
}

// The automatic report is of all processed photos, even when the filter shows none of them, and
// a report that cannot be written is told with the task's text.
TEST_F(AnalysisRoad, AutomaticReportIsOfAllProcessedPhotosWhateverTheFilterShows)
{
    const QString fingerprint = learned();
    REQUIRE_PHOTOS(fingerprint);
    CSettings::instance()->setLastRecognizer(QFileInfo(fingerprint));
    const QFileInfoList three = photos("Nikon_D70_0_*.JPG", 5, 2) + photos("Nikon_D70_1_*.JPG", 0, 1);
    const struct
    {
        const char* name;
        QString report;
        bool written;
    } cases[] = {
        {"writable", m_dir.filePath(QStringLiteral("a \"quoted\" <i>folder</i>/automatic.pdf")), true},
        {"folder missing", m_dir.filePath(QStringLiteral("missing/automatic.pdf")), false},
    };
    QDir().mkpath(QFileInfo(cases[0].report).absolutePath());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString finished;
        ModalWhen done(messageTitled(QStringLiteral("Finished")), [&](QWidget* modal) {
            finished = messagePage(modal)->description();
            readAndPress(nullptr)(modal);
        }, kRunTimeoutMs);
        QString error;
        ModalWhen refused(messageTitled(QStringLiteral("Error")), readAndPress(&error), kRunTimeoutMs);
        CAnalyzeDlg* page = runPage(three, c.report, false);
        // Changed before the run starts: the report must not follow it.
        page->filterComboBox()->setCurrentIndex(CAnalysisTally::NotProcessed);
        ASSERT_TRUE(waitUntil([&] { return ended(page) && (done.acted() || refused.acted()); }, kRunTimeoutMs));
        EXPECT_EQ(done.acted(), c.written);
        EXPECT_EQ(isPdf(c.report), c.written);
        if (c.written) {
            EXPECT_FALSE(refused.acted()) << error.toStdString();
            EXPECT_EQ(linkTargets(finished), QStringList{QUrl::fromLocalFile(QFileInfo(c.report).absolutePath()).toString(QUrl::FullyEncoded)});
            const QString text = pdfText(c.report);
            if (!text.isEmpty()) {
                EXPECT_TRUE(text.contains(QStringLiteral("All photos")));
            }
        } else {
            EXPECT_FALSE(error.isEmpty());
            EXPECT_NE(error, QStringLiteral("No photos in selection"));
        }
        EXPECT_EQ(page->tally().processed(), 3);
    }
}

// A photo of another camera is skipped only when asked, a file that is no photo could not be
// analysed: each has a filter entry of its own, and the summary box, the filter, the gallery and
// a report of one entry count them alike.
TEST_F(AnalysisRoad, SkippedAndUnanalysedPhotosHaveEntriesOfTheirOwn)
{
    const QString fingerprint = learned();
    REQUIRE_PHOTOS(fingerprint);
    CSettings::instance()->setLastRecognizer(QFileInfo(fingerprint));
    // A photo of device 1 whose model reads "NIKON D7X".
    QFile source(photos("Nikon_D70_1_*.JPG", 0, 1).value(0).filePath());
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QByteArray bytes = source.readAll();
    ASSERT_TRUE(bytes.contains("NIKON D70"));
    bytes.replace("NIKON D70", "NIKON D7X");
    const QString patched = m_dir.filePath(QStringLiteral("other-camera.jpg"));
    ASSERT_TRUE(testsupport::writeFile(patched, bytes));
    const QString decoy = m_dir.filePath(QStringLiteral("decoy.jpg"));
    ASSERT_TRUE(testsupport::writeFile(decoy, "not a photo"));
    const QFileInfoList four = photos("Nikon_D70_0_*.JPG", 5, 1) + photos("Nikon_D70_1_*.JPG", 1, 1) +
                               QFileInfoList{QFileInfo(patched), QFileInfo(decoy)};

    const struct
    {
        bool skip;
        const char* text;  // of the other camera's photo
        int state;
        QStringList filter;
        const char* summary;
    } cases[] = {
        {true, "<b>Skipped: different camera</b>", CImageModel::Skipped,
         {"Fingerprint not found (1)", "Could not be analyzed (1)", "Skipped, different camera (1)", "Not processed (0)"},
         "Photos analyzed: 2/4\nFingerprints found: 1\nFingerprints not found: 1\n"
         "Photos that could not be analyzed: 1\nPhotos skipped (different camera): 1\n"},
        {false, "<b>No match</b>", CImageModel::NotFound,
         {"Fingerprint not found (2)", "Could not be analyzed (1)", "Skipped, different camera (0)", "Not processed (0)"},
         "Photos analyzed: 3/4\nFingerprints found: 1\nFingerprints not found: 2\n"
         "Photos that could not be analyzed: 1\nPhotos skipped (different camera): 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skip);
        QString summary;
        ModalWhen done(messageTitled(QStringLiteral("Analysis finished")), readAndPress(&summary), kRunTimeoutMs);
        CAnalyzeDlg* page = runPage(four, QString(), c.skip);
        ASSERT_TRUE(waitUntil([&] { return ended(page) && done.acted(); }, kRunTimeoutMs));
        CImageModel* model = page->gallery()->imageModel();
        EXPECT_EQ(model->state(2), c.state);
        EXPECT_EQ(model->index(2).data(CImageModel::DescriptionRole).toString(), QString::fromLatin1(c.text));
        EXPECT_EQ(model->state(3), int(CImageModel::Unanalysed));
        EXPECT_EQ(model->index(3).data(CImageModel::DescriptionRole).toString(), QStringLiteral("<b>File cannot be opened</b>"));
        EXPECT_EQ(filterTexts(page).mid(CAnalysisTally::NotFound), c.filter);
        EXPECT_TRUE(summary.startsWith(QString::fromLatin1(c.summary))) << summary.toStdString();

        // Each entry shows as many photos in the gallery as it counts.
        for (int entry = CAnalysisTally::All; entry < CAnalysisTally::EntryCount; ++entry) {
            page->filterComboBox()->setCurrentIndex(entry);
            EXPECT_EQ(page->gallery()->model()->rowCount(), countIn(filterTexts(page).at(entry))) << entry;
        }
    }

    // A report of the photos that could not be analysed: one row, and the summary says one.
    CAnalyzeDlg* page = qobject_cast<CAnalyzeDlg*>(m_window->currentScreen());
    ASSERT_NE(page, nullptr);
    page->filterComboBox()->setCurrentIndex(CAnalysisTally::Unanalysed);
    const QString report = m_dir.filePath(QStringLiteral("unanalysed.pdf"));
    ModalWhen asked(isFileDialog, [&](QWidget* modal) { answerFileDialog(modal, report); });
    ModalWhen created(messageTitled(QStringLiteral("Finished")), readAndPress(nullptr), kRunTimeoutMs);
    click(page, "btnNavigateSaveReport");
    ASSERT_TRUE(waitUntil([&] { return created.acted(); }, kRunTimeoutMs));
    ASSERT_TRUE(isPdf(report));
    const QString text = pdfText(report);
    if (!text.isEmpty()) {
        const QString flat = text.simplified();
        EXPECT_TRUE(flat.contains(QStringLiteral("Photos that could not be analyzed 1"))) << flat.toStdString();
        EXPECT_TRUE(flat.contains(QStringLiteral("Report filter Photos that could not be analyzed"))) << flat.toStdString();
        // A path may break across lines.
        const QString bare = flat.simplified().remove(QLatin1Char(' '));
        EXPECT_TRUE(bare.contains(QStringLiteral("decoy.jpg")));
        EXPECT_FALSE(bare.contains(QStringLiteral("other-camera.jpg")));
        EXPECT_FALSE(bare.contains(QStringLiteral("Nikon_D70_")));
    }
}

TEST_F(AnalysisRoad, AFingerprintThatDoesNotLoadIsToldAndNothingStarts)
{
    QTemporaryDir pictures;
    const QFileInfoList two = windowtests::makePictures(pictures, 2);
    const QString damaged = m_dir.filePath(QStringLiteral("damaged.fnp"));
    QFile garbage(damaged);
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(300, '\x7f'));
    garbage.close();
    const QString cut = m_dir.filePath(QStringLiteral("cut.fnp"));
    ASSERT_TRUE(windowtests::writeFakeFingerprint(cut, QStringLiteral("whole")));
    QFile::resize(cut, 40);
    // Whole in length, one bit of its record changed.
    const QString flipped = m_dir.filePath(QStringLiteral("flipped.fnp"));
    ASSERT_TRUE(windowtests::writeFakeFingerprint(flipped, QStringLiteral("whole")));
    QByteArray bytes = testsupport::readAll(flipped);
    bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x01);
    ASSERT_TRUE(testsupport::writeFile(flipped, bytes));
    const struct
    {
        QString file;
        const char* told;
    } cases[] = {
        {m_dir.filePath(QStringLiteral("missing.fnp")), "Unable to open fingerprint"},
        {damaged, "Unsupported version of fingerprint"},
        {cut, "Fingerprint file is broken"},
        {flipped, "Fingerprint file is broken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        CSettings::instance()->setLastRecognizer(QFileInfo(c.file));
        ModalWhen anyBox([](QWidget*) { return true; }, [](QWidget* modal) { modal->hide(); });
        CAnalyzeDlg* page = runPage(two, m_dir.filePath(QStringLiteral("never.pdf")), false);
        EXPECT_TRUE(labelText(page, "titleLabel").contains(QString::fromLatin1(c.told))) << labelText(page, "titleLabel").toStdString();
        EXPECT_FALSE(page->isRunning());
        EXPECT_EQ(page->analyzer(), nullptr);
        // Past the moment a run would start: nothing started, nothing asked.
        QTest::qWait(700);
        EXPECT_FALSE(anyBox.acted());
        EXPECT_EQ(page->gallery()->imageModel()->state(0), int(CImageModel::Waiting));
        EXPECT_TRUE(shown(page, "btnNavigateHome"));
        EXPECT_FALSE(shown(page, "btnNavigateCancel"));
        EXPECT_FALSE(shown(page, "btnNavigateSaveReport"));
        page->cancelAnalysis();
        page->onSaveReport(true);
        EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("never.pdf"))));
    }
}

TEST_F(AnalysisRoad, CancelBeforeTheStartLeavesEveryPhotoWaiting)
{
    const QFileInfoList twenty = twentyWithFakeFingerprint();
    if (twenty.isEmpty())
        GTEST_SKIP() << "the shared photos are not under " TESSALOC_TEST_DATA_DIR;
    // On a busy machine the run may start while the question is open: with every decode waiting
    // for the budget, no photo is examined before the answer all the same.
    for (const char* way : {"cancelAnalysis", "Cancel, Yes"}) {
        SCOPED_TRACE(way);
        QString summary;
        ModalWhen cancelled(messageTitled(QStringLiteral("Analysis cancelled")), readAndPress(&summary), kRunTimeoutMs);
        windowtests::CDecodeHold hold;
        hold.hold();
        ASSERT_TRUE(hold.held());
        CAnalyzeDlg* page = runPage(twenty, QString(), false);
        if (qstrcmp(way, "cancelAnalysis") == 0) {
            page->cancelAnalysis();
        } else {
            ModalWhen question(messageTitled(QStringLiteral("Cancel")), readAndPress(nullptr, EDialogButton::Yes));
            click(page, "btnNavigateCancel");
            EXPECT_TRUE(question.acted());
        }
        hold.release();
        ASSERT_TRUE(waitUntil([&] { return ended(page) && cancelled.acted(); }));
        EXPECT_TRUE(summary.startsWith(QStringLiteral("Photos analyzed: 0/20"))) << summary.toStdString();
        EXPECT_FALSE(summary.contains(QStringLiteral("nan"), Qt::CaseInsensitive));
        EXPECT_FALSE(summary.contains(QStringLiteral("inf"), Qt::CaseInsensitive));
        for (int row = 0; row < 20; ++row)
            EXPECT_EQ(page->gallery()->imageModel()->state(row), int(CImageModel::Waiting)) << row;
        EXPECT_EQ(filterTexts(page).value(CAnalysisTally::NotProcessed), QStringLiteral("Not processed (20)"));
        EXPECT_TRUE(summary.contains(QStringLiteral("Photos not processed: 20"))) << summary.toStdString();
        EXPECT_EQ(labelText(page, "titleLabel"), QStringLiteral("Analysis cancelled"));
        EXPECT_EQ(page->analyzer()->resultCount(), 0);
    }
}

// The cancel question asks about a running analysis: when the run ends while it is open, the
// question goes, unanswered, before the summary shows, and nothing is cancelled.
TEST_F(AnalysisRoad, TheCancelQuestionGoesWhenTheRunEndsFirst)
{
    const QString fingerprint = learned();
    REQUIRE_PHOTOS(fingerprint);
    CSettings::instance()->setLastRecognizer(QFileInfo(fingerprint));
    const QFileInfoList four = photos("*.JPG", 0, 4);
    // Every decode waits while the budget is taken: the run is under way until the question lets
    // it go on.
    qutils::CMemoryBudget& budget = qutils::CMemoryBudget::pictureDecodes();
    ASSERT_TRUE(budget.acquire(budget.capacity()));
    bool held = true;
    const auto letGo = [&] {
        if (held)
            budget.release(budget.capacity());
        held = false;
    };
    CAnalyzeDlg* page = runPage(four, QString(), false);
    CImageModel* model = page->gallery()->imageModel();
    const bool started = waitUntil([&] {
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->state(row) == CImageModel::Started)
                return true;
        return false;
    });
    if (!started)
        letGo();
    ASSERT_TRUE(started);

    QPointer<QWidget> question;
    bool questionAtSummary = true;
    QString summary;
    ModalWhen finished(messageTitled(QStringLiteral("Analysis finished")), [&](QWidget* modal) {
        questionAtSummary = question && question->isVisible();
        readAndPress(&summary)(modal);
    }, kRunTimeoutMs);
    {
        ModalWhen asked(messageTitled(QStringLiteral("Cancel")), [&](QWidget* modal) {
            question = modal;
            letGo();
        });
        click(page, "btnNavigateCancel");
        letGo();
        EXPECT_TRUE(asked.acted());
        EXPECT_FALSE(asked.timedOut()) << "the question outlived the run";
    }
    EXPECT_TRUE(waitUntil([&] { return finished.acted(); })) << "the summary shows once the question has gone";
    EXPECT_FALSE(questionAtSummary) << "the summary showed over the question";
    EXPECT_TRUE(summary.startsWith(QStringLiteral("Photos analyzed: 4/4"))) << summary.toStdString();
    EXPECT_TRUE(ended(page));
    EXPECT_FALSE(page->analyzer()->isCancelled());
    EXPECT_EQ(labelText(page, "titleLabel"), QStringLiteral("Analysis finished"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Photos a cancel gives up while they wait for memory were never examined: when the run ends
// they are back among those not processed, and no cell keeps turning.
TEST_F(AnalysisRoad, PhotosGivenUpByACancelAreNotProcessed)
{
    const QFileInfoList photos = twentyWithFakeFingerprint();
    if (photos.isEmpty())
        GTEST_SKIP() << "the shared photos are not under " TESSALOC_TEST_DATA_DIR;
    // Every decode of the process waits while the budget is taken.
    qutils::CMemoryBudget& budget = qutils::CMemoryBudget::pictureDecodes();
    ASSERT_TRUE(budget.acquire(budget.capacity()));
    QString summary;
    ModalWhen cancelled(messageTitled(QStringLiteral("Analysis cancelled")), readAndPress(&summary), kRunTimeoutMs);
    CAnalyzeDlg* page = runPage(photos, QString(), false);
    CImageModel* model = page->gallery()->imageModel();
    auto started = [&] {
        int count = 0;
        for (int row = 0; row < model->rowCount(); ++row)
            count += model->state(row) == CImageModel::Started;
        return count;
    };
    const bool waiting = waitUntil([&] { return started() > 0; });
    page->cancelAnalysis();
    budget.release(budget.capacity());
    ASSERT_TRUE(waiting);
    ASSERT_TRUE(waitUntil([&] { return ended(page) && cancelled.acted(); }, kRunTimeoutMs));
    EXPECT_EQ(started(), 0);
    EXPECT_EQ(page->analyzer()->resultCount(), 0);
    EXPECT_EQ(page->tally().count(CAnalysisTally::NotProcessed), 20);
    page->filterComboBox()->setCurrentIndex(CAnalysisTally::NotProcessed);
    EXPECT_EQ(page->gallery()->model()->rowCount(), 20);
    EXPECT_TRUE(summary.contains(QStringLiteral("Photos not processed: 20"))) << summary.toStdString();
}

// A report of the photos the filter shows: refused before any dialog when the filter shows none,
// written where the user says otherwise, and the box that says so links to that folder.
TEST_F(AnalysisRoad, ManualReportFollowsTheFilter)
{
    const QString fingerprint = learned();
    REQUIRE_PHOTOS(fingerprint);
    CSettings::instance()->setLastRecognizer(QFileInfo(fingerprint));
    ModalWhen done(messageTitled(QStringLiteral("Analysis finished")), readAndPress(nullptr), kRunTimeoutMs);
    CAnalyzeDlg* page = runPage(photos("Nikon_D70_0_*.JPG", 5, 1) + photos("Nikon_D70_1_*.JPG", 1, 1), QString(), false);
    ASSERT_TRUE(waitUntil([&] { return ended(page) && done.acted(); }, kRunTimeoutMs));
    ASSERT_EQ(page->tally().count(CAnalysisTally::NotFound), 1);

    // Entries that select nothing.
    QList<int> empty{CAnalysisTally::NotProcessed};
    for (int entry = CAnalysisTally::VeryHigh; entry <= CAnalysisTally::Low; ++entry) {
        if (page->tally().count(entry) == 0)
            empty << entry;
    }
    for (int entry : empty) {
        SCOPED_TRACE(entry);
        page->filterComboBox()->setCurrentIndex(entry);
        ModalWhen asked(isFileDialog, [](QWidget* modal) { answerFileDialog(modal, QString()); });
        QString told;
        ModalWhen refused(messageTitled(QStringLiteral("Error")), readAndPress(&told));
        click(page, "btnNavigateSaveReport");
        EXPECT_EQ(told, QStringLiteral("No photos in selection"));
        EXPECT_FALSE(asked.acted());
    }

    // Markup in the folder stays inside the link.
    const QString folder = m_dir.filePath(QStringLiteral("re'port <b>&amp;"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString report = folder + QStringLiteral("/found.pdf");
    page->filterComboBox()->setCurrentIndex(CAnalysisTally::All);
    ModalWhen asked(isFileDialog, [&](QWidget* modal) { answerFileDialog(modal, report); });
    QString description;
    ModalWhen created(messageTitled(QStringLiteral("Finished")), [&](QWidget* modal) {
        description = messagePage(modal)->description();
        readAndPress(nullptr)(modal);
    }, kRunTimeoutMs);
    click(page, "btnNavigateSaveReport");
    EXPECT_TRUE(asked.acted());
    ASSERT_TRUE(created.acted());
    EXPECT_TRUE(isPdf(report));
    EXPECT_EQ(windowtests::plainText(description),
              QStringLiteral("Report file was successfully created.\nClick to view folder with the report."));
    const QStringList links = linkTargets(description);
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(QUrl(links.first()).toLocalFile(), folder);
}

// Next on the choose-path page: a folder without photos is told at once; else the learned
// fingerprint while it loads, else the file dialog; a file that does not load is told and the
// page stays.
TEST_F(AnalysisRoad, NextOnTheChoosePathPageTakesALoadableFingerprintAndPhotos)
{
    QTemporaryDir pictures;
    ASSERT_EQ(windowtests::makePictures(pictures, 3).size(), 3);
    const QString emptyFolder = m_dir.filePath(QStringLiteral("empty"));
    QDir().mkpath(emptyFolder);
    const QString good = m_dir.filePath(QStringLiteral("good.fnp"));
    ASSERT_TRUE(windowtests::writeFakeFingerprint(good, QStringLiteral("good")));
    const QString other = m_dir.filePath(QStringLiteral("other.fnp"));
    ASSERT_TRUE(windowtests::writeFakeFingerprint(other, QStringLiteral("other")));
    const QString bad = m_dir.filePath(QStringLiteral("bad.fnp"));
    QFile badFile(bad);
    ASSERT_TRUE(badFile.open(QIODevice::WriteOnly));
    badFile.write("no fingerprint");
    badFile.close();
    const QString gone = m_dir.filePath(QStringLiteral("moved away.fnp"));

    const struct
    {
        const char* name;
        QString folder;
        QString learned;     // the new-fingerprint path before Next
        QString chosen;      // typed into the file dialog; empty: no dialog expected
        const char* told;    // the error box's text; null: none
        bool moves;          // the info page follows
        QString recognizer;  // lastRecognizer afterwards
        QString learnedAfter;
    } cases[] = {
        {"dialog", pictures.path(), QString(), good, nullptr, true, good, QString()},
        {"learned, no dialog", pictures.path(), other, QString(), nullptr, true, other, other},
        {"learned file gone", pictures.path(), gone, good, "Fingerprint file cannot be loaded.", true, good, QString()},
        {"file does not load", pictures.path(), QString(), bad, "Fingerprint file cannot be loaded.", false, bad, QString()},
        // Told first: no fingerprint is asked for or loaded, a learned one stays offered.
        {"no photos", emptyFolder, QString(), QString(), "Folder does not contain any images.", false, good, QString()},
        {"no photos, learned", emptyFolder, other, QString(), "Folder does not contain any images.", false, good, other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSettings::instance()->setLastAnalyzePath(QDir(c.folder));
        CSettings::instance()->setLastRecognizer(QFileInfo(good));
        CSettings::instance()->setNewFingerprintPath(c.learned);
        auto* choose = new CChoosePathAnalyze;
        m_window->setScreen(choose);
        ModalWhen dialog(isFileDialog, [&](QWidget* modal) { answerFileDialog(modal, c.chosen); });
        QString told;
        ModalWhen box(messageTitled(QStringLiteral("Error")), readAndPress(&told));
        click(choose, "btnNavigateNext");
        // What is expected is waited for, however slow the machine, never assumed done.
        if (!c.chosen.isEmpty()) {
            EXPECT_TRUE(waitUntil([&] { return dialog.acted(); }));
        }
        if (c.told) {
            EXPECT_TRUE(waitUntil([&] { return box.acted() && !QApplication::activeModalWidget(); }));
        }
        EXPECT_EQ(dialog.acted(), !c.chosen.isEmpty());
        EXPECT_EQ(told, c.told ? QString::fromLatin1(c.told) : QString());
        EXPECT_EQ(qobject_cast<CFingerprintInfoScr*>(m_window->currentScreen()) != nullptr, c.moves);
        EXPECT_EQ(CSettings::instance()->lastRecognizer().absoluteFilePath(), c.recognizer);
        EXPECT_EQ(CSettings::instance()->newFingerprintPath(), c.learnedAfter);
        if (auto* info = qobject_cast<CFingerprintInfoScr*>(m_window->currentScreen())) {
            EXPECT_EQ(info->info()->filePath(), c.recognizer);
            // The photos go along.
            click(info, "btnNavigateNext");
            auto* analyze = qobject_cast<CAnalyzeDlg*>(m_window->currentScreen());
            ASSERT_NE(analyze, nullptr);
            EXPECT_EQ(analyze->gallery()->imageModel()->rowCount(), 3);
            EXPECT_EQ(analyze->reportDestination(), QString());
        }
    }
}

TEST_F(AnalysisRoad, AFingerprintThatFailedIsWhereTheNextFileDialogStarts)
{
    QTemporaryDir pictures;
    ASSERT_EQ(windowtests::makePictures(pictures, 1).size(), 1);
    const QString bad = m_dir.filePath(QStringLiteral("bad.fnp"));
    QFile badFile(bad);
    ASSERT_TRUE(badFile.open(QIODevice::WriteOnly));
    badFile.write("no fingerprint");
    badFile.close();
    CSettings::instance()->setLastAnalyzePath(QDir(pictures.path()));
    auto* choose = new CChoosePathAnalyze;
    m_window->setScreen(choose);
    {
        ModalWhen dialog(isFileDialog, [&](QWidget* modal) { answerFileDialog(modal, bad); });
        ModalWhen box(messageTitled(QStringLiteral("Error")), readAndPress(nullptr));
        click(choose, "btnNavigateNext");
        EXPECT_TRUE(box.acted());
    }
    QStringList offered;
    ModalWhen again(isFileDialog, [&](QWidget* modal) {
        offered = qobject_cast<QFileDialog*>(modal)->selectedFiles();
        answerFileDialog(modal, QString());
    });
    click(choose, "btnNavigateNext");
    EXPECT_EQ(offered, QStringList{bad});
    EXPECT_EQ(m_window->currentScreen(), choose);
}

TEST_F(AnalysisRoad, FingerprintInfoPageOptionsBackAndAnotherFingerprint)
{
    QTemporaryDir pictures;
    const QFileInfoList two = windowtests::makePictures(pictures, 2);
    const QString first = m_dir.filePath(QStringLiteral("first.fnp"));
    const QString second = m_dir.filePath(QStringLiteral("second.fnp"));
    ASSERT_TRUE(windowtests::writeFakeFingerprint(first, QStringLiteral("first")));
    ASSERT_TRUE(windowtests::writeFakeFingerprint(second, QStringLiteral("second")));
    CSettings::instance()->setLastRecognizer(QFileInfo(first));
    CSettings::instance()->setLastAnalyzePath(QDir(pictures.path()));

    auto* info = new CFingerprintInfoScr(two);
    m_window->setScreen(info);
    EXPECT_FALSE(info->pdfReportBox()->isChecked());
    EXPECT_FALSE(info->skipOtherCameraBox()->isChecked());
    EXPECT_EQ(info->info()->valueLabel(InfoType::Description)->text(), QStringLiteral("first"));

    // Another fingerprint: cancelled, then chosen.
    for (const QString& answer : {QString(), second}) {
        ModalWhen dialog(isFileDialog, [&](QWidget* modal) { answerFileDialog(modal, answer); });
        click(info, "changePathBtn");
        EXPECT_TRUE(dialog.acted());
    }
    EXPECT_EQ(info->info()->valueLabel(InfoType::Description)->text(), QStringLiteral("second"));
    EXPECT_EQ(CSettings::instance()->lastRecognizer().absoluteFilePath(), second);

    // The report wanted, its dialog cancelled: the page stays.
    info->pdfReportBox()->setChecked(true);
    {
        ModalWhen dialog(isFileDialog, [&](QWidget* modal) { answerFileDialog(modal, QString()); });
        click(info, "btnNavigateNext");
        EXPECT_TRUE(dialog.acted());
    }
    EXPECT_EQ(m_window->currentScreen(), info);

    // Back lists the folder again on a new page, whose options start afresh next time.
    click(info, "btnNavigateBackLeft");
    auto* choose = qobject_cast<CChoosePathAnalyze*>(m_window->currentScreen());
    ASSERT_NE(choose, nullptr);
    EXPECT_EQ(choose->photos().size(), 2);
    ModalWhen dialog(isFileDialog, [&](QWidget* modal) {
        EXPECT_EQ(qobject_cast<QFileDialog*>(modal)->selectedFiles(), QStringList{second});
        answerFileDialog(modal, second);
    });
    click(choose, "btnNavigateNext");
    auto* again = qobject_cast<CFingerprintInfoScr*>(m_window->currentScreen());
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->pdfReportBox()->isChecked());
    EXPECT_FALSE(again->skipOtherCameraBox()->isChecked());
    EXPECT_EQ(again->info()->filePath(), second);
}

// Every photo of a folder is listed, analysed and reported by the bytes that name it and shown
// as a person reads its name: photos whose names are not UTF-8 (in folders whose names are not
// either) beside look-alikes holding U+FFFD that come from the other camera, with the
// fingerprint file and the report in such folders too.
TEST_F(AnalysisRoad, PhotosNamedInAnyBytesAreListedAnalysedAndReportedAsThemselves)
{
    const QString fingerprint = learned();
    REQUIRE_PHOTOS(fingerprint);
    const QByteArray root = QFile::encodeName(m_dir.path()) + '/';
    for (const char* folder : {"photos\xE9", "photos\xE9/sub\xE9", "fp\xE9", "report\xE9"})
        ASSERT_EQ(::mkdir((root + folder).constData(), 0700), 0);
    const auto bytesOf = [](int device, int index) {
        return testsupport::readAll(photos(device == 0 ? "Nikon_D70_0_*.JPG" : "Nikon_D70_1_*.JPG", index, 1)
                                        .value(0)
                                        .absoluteFilePath());
    };
    const struct
    {
        QByteArray name; // below the photos folder
        int device;
        QString shown;
    } cases[] = {
        {"caf\xE9.JPG", 0, QStringLiteral("caf\\xE9.JPG")},
        {"caf\xEF\xBF\xBD.JPG", 1, QStringLiteral("caf\uFFFD.JPG")},
        {"sub\xE9/\xC5lesund.JPG", 1, QStringLiteral("\\xC5lesund.JPG")},
        {"caf\xC3\xA9.JPG", 0, QStringLiteral("caf\u00E9.JPG")},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(testsupport::writeFileNamed(root + "photos\xE9/" + c.name, bytesOf(c.device, 9 - c.device)));
    const QString fingerprintCopy = qutils::fileNameFromBytes(root + "fp\xE9/camera\xFF.fnp");
    ASSERT_TRUE(QFile::copy(fingerprint, fingerprintCopy));
    const QString folder = qutils::fileNameFromBytes(root + "photos\xE9");
    CSettings::instance()->setAnalyzeSubdirs(true);
    CSettings::instance()->setLastAnalyzePath(QDir(folder));

    auto* choose = new CChoosePathAnalyze;
    m_window->setScreen(choose);
    EXPECT_EQ(labelText(choose, "imagesCount"), QStringLiteral("Photos found: 4"));
    EXPECT_EQ(choose->findChild<QLineEdit*>(QStringLiteral("editPath"))->text(), qutils::readableFileName(folder));
    ModalWhen open(isFileDialog, [&](QWidget* modal) { answerFileDialog(modal, fingerprintCopy); });
    click(choose, "btnNavigateNext");
    EXPECT_TRUE(open.acted());
    auto* info = qobject_cast<CFingerprintInfoScr*>(m_window->currentScreen());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->info()->filePath(), fingerprintCopy);
    EXPECT_EQ(info->info()->valueLabel(CFingerprintInfo::PathRow)->text().remove(QChar(0x200B)),
              qutils::readableFileName(fingerprintCopy));
    info->pdfReportBox()->setChecked(true);

    const QString report = qutils::fileNameFromBytes(root + "report\xE9/report");
    ModalWhen save(isFileDialog, [&](QWidget* modal) { answerFileDialog(modal, report); });
    ModalWhen done(messageTitled(QStringLiteral("Finished")), readAndPress(nullptr), kRunTimeoutMs);
    QString error;
    ModalWhen refused(messageTitled(QStringLiteral("Error")), readAndPress(&error), kRunTimeoutMs);
    click(info, "btnNavigateNext");
    auto* analyze = qobject_cast<CAnalyzeDlg*>(m_window->currentScreen());
    ASSERT_NE(analyze, nullptr);
    ASSERT_TRUE(waitUntil([&] { return ended(analyze) && (done.acted() || refused.acted()); }, kRunTimeoutMs));
    EXPECT_FALSE(refused.acted()) << error.toStdString();
    windowtests::saveShot(m_window.get(), QStringLiteral("analysis_of_names_in_any_bytes"));

    CImageModel* model = analyze->gallery()->imageModel();
    ASSERT_EQ(model->rowCount(), 4);
    const QFontMetrics metrics(analyze->font());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        int row = 0;
        while (row < 4 && model->index(row).data(CImageModel::FileNameRole).toString() != c.shown)
            ++row;
        ASSERT_LT(row, 4);
        const QString path = model->index(row).data(CImageModel::PathRole).toString();
        EXPECT_EQ(qutils::fileNameToBytes(path), root + "photos\xE9/" + c.name);
        const auto result = model->index(row).data(CImageModel::ResultRole).value<qutils::CTessalocAPI::SAnalysisResult>();
        EXPECT_EQ(int(result.code), int(Error::Success));
        EXPECT_EQ(result.matched, c.device == 0);
        EXPECT_EQ(model->state(row) == 256, c.device != 0);
        // The name may break before its extension.
        const QString detail =
            windowtests::plainText(
                analysisDetailText(detailPath(path, metrics, 2000, 0, DetailNameLines), result, model->state(row)))
                .remove(QChar(0x200B));
        EXPECT_TRUE(detail.contains(qutils::readableFileName(path))) << detail.toStdString();
    }
    const QByteArray pdf = root + "report\xE9/report.pdf";
    EXPECT_TRUE(isPdf(qutils::fileNameFromBytes(pdf)));
    const QString text = pdfText(qutils::fileNameFromBytes(pdf));
    if (!text.isEmpty()) {
        for (const auto& c : cases)
            EXPECT_TRUE(text.contains(c.shown)) << c.shown.toStdString();
        // The fingerprint's path may break after a folder.
        EXPECT_TRUE(text.contains(QStringLiteral("fp\\xE9/"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("camera\\xFF.fnp"))) << text.toStdString();
    }
}
