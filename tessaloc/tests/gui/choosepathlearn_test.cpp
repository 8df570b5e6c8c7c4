// The first page of learning and the whole road behind it: Next counts the reference photos,
// asks where the fingerprint goes (adding ".fnp", replacing a file only when the user agrees),
// and starts the learn page; five flat fields of one camera end on the result page with the new
// fingerprint's properties and its quality chart, and the new file is offered to the next
// analysis.
#include "windowtestsupport.h"

#include <tessaloc/fingerprint.h>
#include <tessaloc/gui/choosepathlearn.h>
#include <tessaloc/gui/fingerprintinfo.h>
#include <tessaloc/gui/gallerywidget.h>
#include <tessaloc/gui/learninfo.h>
#include <tessaloc/gui/learnscr.h>
#include <tessaloc/gui/mainwindow.h>
#include <tessaloc/gui/statisticsdlg.h>
#include <tessaloc/settings.h>

#include <qcontrols/messagewidget.h>
#include <qcontrols/richtextbutton.h>

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>

#include <vector>

using windowtests::waitUntil;

namespace {

// Answers the modal windows that show one after the other, each with its own act; the answer to
// a window is ready before the previous window closes, so a window opened from inside another is
// answered too.
class AnswerChain
{
public:
    using Act = std::function<void(QWidget*)>;
    explicit AnswerChain(std::vector<Act> acts, int timeoutMs = guitest::WaitLimitMs) : m_acts(std::move(acts)), m_timeout(timeoutMs)
    {
        arm(0);
    }

    bool allAnswered() const
    {
        if (m_answers.size() != m_acts.size())
            return false;
        for (const auto& answer : m_answers)
            if (!answer->acted())
                return false;
        return true;
    }
    bool timedOut() const
    {
        for (const auto& answer : m_answers)
            if (answer->timedOut())
                return true;
        return false;
    }

private:
    void arm(size_t i)
    {
        m_answers.push_back(std::make_unique<guitest::ModalAnswer>(
            [this, i](QWidget* modal) {
                if (i + 1 < m_acts.size())
                    arm(i + 1);
                m_acts[i](modal);
            },
            m_timeout));
    }

    std::vector<Act> m_acts;
    int m_timeout;
    std::vector<std::unique_ptr<guitest::ModalAnswer>> m_answers;
};

// What a message box said.
struct SBox
{
    QString title;
    QString text;
};

// Presses the box's button of that name, "btnOk", "btnYes" or "btnNo".
AnswerChain::Act pressOnBox(SBox* seen, const QString& button)
{
    return [seen, button](QWidget* modal) {
        if (auto* box = modal->findChild<qcontrols::CMessageWidget*>()) {
            seen->title = box->title();
            seen->text = box->description();
        }
        if (auto* pressed = modal->findChild<QAbstractButton*>(button))
            pressed->click();
        else
            modal->hide();
    };
}

// What the destination dialog showed.
struct SFileDialog
{
    bool shown = false;
    QString caption;
    QString folder;
};

// Types a name into the file dialog and confirms it; an empty name cancels.
AnswerChain::Act answerFileDialog(SFileDialog* seen, const QString& name)
{
    return [seen, name](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) {
            modal->hide();
            return;
        }
        seen->shown = true;
        seen->caption = dialog->windowTitle();
        seen->folder = dialog->directory().absolutePath();
        if (name.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(name);
        QMetaObject::invokeMethod(dialog, "accept");
    };
}

// Answers the question whether to replace a file; then, when the file dialog is still open,
// cancels it.
AnswerChain::Act answerReplace(QString* asked, QMessageBox::StandardButton button)
{
    return [asked, button](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            modal->hide();
            return;
        }
        *asked = box->text();
        QWidget* dialog = box->parentWidget() ? box->parentWidget()->window() : nullptr;
        box->button(button)->click();
        if (auto* fileDialog = qobject_cast<QFileDialog*>(dialog))
            if (button != QMessageBox::Yes)
                QMetaObject::invokeMethod(fileDialog, "reject", Qt::QueuedConnection);
    };
}

// The engine's values of one creation, without its closing call.
std::vector<float> g_values;
void recordValue(int percent, float nmse, float variance)
{
    if (!(percent == 100 && nmse == 0.0f && variance == 0.0f))
        g_values.push_back(nmse);
}

class ChoosePathLearn : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        CSettings::instance()->setAnalyzeSubdirs(false);
        CSettings::instance()->setLastRecognizer(QFileInfo(m_dir.filePath(QStringLiteral("fingerprints/last.fnp"))));
        QDir(m_dir.path()).mkpath(QStringLiteral("fingerprints"));
        m_window = windowtests::shownWindowWithIntroStandIn();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void TearDown() override
    {
        CMainWindow::setIntroPageFactory(nullptr);
        m_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A folder of `count` small pictures, stored as the folder last used for learning.
    QString pictureFolder(int count)
    {
        const QString folder = m_dir.filePath(QStringLiteral("pictures%1").arg(count));
        QDir().mkpath(folder);
        QTemporaryDir made;
        const QFileInfoList pictures = windowtests::makePictures(made, count);
        for (const QFileInfo& picture : pictures)
            QFile::copy(picture.filePath(), folder + QLatin1Char('/') + picture.fileName());
        CSettings::instance()->setLastTeachingPath(QDir(folder));
        return folder;
    }

    CChoosePathLearn* openPage()
    {
        auto* page = new CChoosePathLearn;
        m_window->setScreen(page);
        return page;
    }

    void pressNext(CChoosePathLearn* page) { QTest::mouseClick(page->nextButton(), Qt::LeftButton); }

    CLearnScr* learnPage() const { return qobject_cast<CLearnScr*>(m_window->currentScreen()); }

    // The learning of small pictures fails at once; its box is answered.
    void answerLearningFailure()
    {
        SBox failure;
        guitest::ModalAnswer answer(pressOnBox(&failure, QStringLiteral("btnOk")), 60000);
        ASSERT_TRUE(waitUntil([&] { return answer.acted(); }, 60000));
        EXPECT_EQ(failure.title, QStringLiteral("Error"));
        ASSERT_TRUE(waitUntil([&] { return learnPage() && !learnPage()->isRunning(); }));
    }

    QTemporaryDir m_dir;
    std::unique_ptr<CMainWindow> m_window;
};

} // namespace

TEST_F(ChoosePathLearn, FewerThanThreePhotosAreNotEnoughAndThePageStays)
{
    for (const int count : {0, 2}) {
        SCOPED_TRACE(count);
        pictureFolder(count);
        CChoosePathLearn* page = openPage();
        ASSERT_EQ(page->photos().size(), count);
        SBox box;
        AnswerChain answers({pressOnBox(&box, QStringLiteral("btnOk"))});
        pressNext(page);
        EXPECT_TRUE(answers.allAnswered());
        EXPECT_FALSE(answers.timedOut());
        EXPECT_EQ(box.title, QStringLiteral("Not enough images"));
        EXPECT_EQ(box.text, QStringLiteral("A folder with at least 3 images from the camera is needed."));
        EXPECT_EQ(m_window->currentScreen(), page);
        EXPECT_EQ(page->graphicsEffect(), nullptr) << "the page is undimmed again";
    }
}

TEST_F(ChoosePathLearn, ThreeAndTwoHundredPhotosGoStraightToTheDestinationInTheLastFingerprintsFolder)
{
    for (const int count : {3, 200}) {
        SCOPED_TRACE(count);
        pictureFolder(count);
        CChoosePathLearn* page = openPage();
        ASSERT_EQ(page->photos().size(), count);
        SFileDialog dialog;
        AnswerChain answers({answerFileDialog(&dialog, QString())});
        pressNext(page);
        EXPECT_TRUE(answers.allAnswered());
        EXPECT_FALSE(answers.timedOut());
        EXPECT_TRUE(dialog.shown);
        EXPECT_EQ(dialog.caption, QStringLiteral("Select destination for fingerprint"));
        EXPECT_EQ(dialog.folder, m_dir.filePath(QStringLiteral("fingerprints")));
        // Cancelled: the page stays with its photos.
        EXPECT_EQ(m_window->currentScreen(), page);
        EXPECT_EQ(page->photos().size(), count);
    }
}

TEST_F(ChoosePathLearn, MoreThanTwoHundredPhotosAskAndYesKeepsTheFirstTwoHundred)
{
    pictureFolder(201);
    CChoosePathLearn* page = openPage();
    const QFileInfoList listed = page->photos();
    ASSERT_EQ(listed.size(), 201);
    // Listed by name, whatever order the folder hands them out in: the last by name is the one
    // left out.
    for (int i = 0; i < listed.size(); ++i)
        EXPECT_EQ(listed.at(i).fileName(), QStringLiteral("picture%1.png").arg(i, 3, 10, QLatin1Char('0')));

    SBox question;
    {
        AnswerChain answers({pressOnBox(&question, QStringLiteral("btnNo"))});
        pressNext(page);
        EXPECT_TRUE(answers.allAnswered());
    }
    EXPECT_EQ(question.title, QStringLiteral("Too many images"));
    EXPECT_EQ(question.text, QStringLiteral("There are too many items for learning.\nOnly first 200 images will be used.\n\n"
                                            "Do you want to continue?"));
    EXPECT_EQ(page->photos().size(), 201) << "No keeps every photo";
    EXPECT_EQ(m_window->currentScreen(), page);

    // Yes, and a cancelled destination: the page keeps the first 200, its count still says all.
    SFileDialog dialog;
    {
        AnswerChain answers({pressOnBox(&question, QStringLiteral("btnYes")), answerFileDialog(&dialog, QString())});
        pressNext(page);
        EXPECT_TRUE(answers.allAnswered());
        EXPECT_FALSE(answers.timedOut());
    }
    EXPECT_TRUE(dialog.shown);
    EXPECT_EQ(page->photos(), listed.mid(0, 200));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("imagesCount"))->text(), QStringLiteral("Photos found: 201"));

    // The next Next asks nothing more and passes the 200 on with the name as typed plus ".fnp".
    dialog = SFileDialog();
    {
        AnswerChain answers({answerFileDialog(&dialog, QStringLiteral("camera"))});
        pressNext(page);
        EXPECT_TRUE(answers.allAnswered());
        EXPECT_FALSE(answers.timedOut());
    }
    CLearnScr* learning = learnPage();
    ASSERT_NE(learning, nullptr);
    const QString destination = m_dir.filePath(QStringLiteral("fingerprints/camera.fnp"));
    EXPECT_EQ(learning->photos(), listed.mid(0, 200));
    EXPECT_EQ(learning->destination().absoluteFilePath(), destination);
    EXPECT_EQ(CSettings::instance()->lastRecognizer().absoluteFilePath(), destination);
    answerLearningFailure();
}

TEST_F(ChoosePathLearn, AnExistingFileIsReplacedOnlyWhenTheUserAgrees)
{
    pictureFolder(3);
    const QString existing = m_dir.filePath(QStringLiteral("fingerprints/kept.fnp"));
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the user's earlier file");
    }
    CChoosePathLearn* page = openPage();

    // Typed without its suffix, the name still finds the file, and No keeps it.
    SFileDialog dialog;
    QString asked;
    {
        AnswerChain answers({answerFileDialog(&dialog, QStringLiteral("kept")), answerReplace(&asked, QMessageBox::No)});
        pressNext(page);
        EXPECT_TRUE(answers.allAnswered());
        EXPECT_FALSE(answers.timedOut());
    }
    EXPECT_TRUE(asked.contains(QStringLiteral("kept.fnp already exists"))) << asked.toStdString();
    EXPECT_EQ(m_window->currentScreen(), page);
    EXPECT_EQ(guitest::readFile(existing), QByteArray("the user's earlier file"));

    // Yes goes on; a learning that fails leaves the file as it was.
    asked.clear();
    {
        AnswerChain answers({answerFileDialog(&dialog, QStringLiteral("kept")), answerReplace(&asked, QMessageBox::Yes)});
        pressNext(page);
        EXPECT_TRUE(answers.allAnswered());
        EXPECT_FALSE(answers.timedOut());
    }
    EXPECT_FALSE(asked.isEmpty());
    ASSERT_NE(learnPage(), nullptr);
    EXPECT_EQ(learnPage()->destination().absoluteFilePath(), existing);
    answerLearningFailure();
    EXPECT_EQ(guitest::readFile(existing), QByteArray("the user's earlier file"));
}

TEST_F(ChoosePathLearn, TitleNamesTheMinimumAndIsSizedByTheScale)
{
    const QString html = CChoosePathLearn::titleHtml(1.5, 3);
    EXPECT_TRUE(html.contains(QStringLiteral("font-size: 30px")));
    EXPECT_TRUE(html.contains(QStringLiteral("font-size: 25px; line-height: 31px")));
    const QString text = windowtests::plainText(html);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Choose a folder with reference photos"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("A minimum of 3 photos is required."))) << text.toStdString();
}

TEST_F(ChoosePathLearn, FiveFlatFieldsAreLearnedShownAndOfferedToTheNextAnalysis)
{
    const QDir source(QStringLiteral(TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg"));
    const QFileInfoList flatFields =
        source.entryInfoList({QStringLiteral("Nikon_D70_0_*.JPG")}, QDir::Files, QDir::Name).mid(0, 5);
    if (flatFields.size() != 5)
        GTEST_SKIP() << "real photos not found under " TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg";
    const QString folder = m_dir.filePath(QStringLiteral("reference"));
    QDir().mkpath(folder);
    for (const QFileInfo& photo : flatFields)
        ASSERT_TRUE(QFile::link(photo.absoluteFilePath(), folder + QLatin1Char('/') + photo.fileName()));
    CSettings::instance()->setLastTeachingPath(QDir(folder));

    CChoosePathLearn* page = openPage();
    ASSERT_EQ(page->photos().size(), 5);
    // The engine's values for the photos in the order the page found them.
    g_values.clear();
    ASSERT_EQ(CFingerprint::create(page->photos(), QFileInfo(m_dir.filePath(QStringLiteral("engine.fnp"))), recordValue),
              Error::Success);
    ASSERT_EQ(g_values.size(), 6u) << "the engine reports 0 first, then one value per photo";
    SFileDialog dialog;
    {
        AnswerChain answers({answerFileDialog(&dialog, QStringLiteral("device0"))});
        QTest::mouseClick(page->findChild<qcontrols::CRichTextButton*>(QStringLiteral("btnNavigateNext")), Qt::LeftButton);
        EXPECT_TRUE(answers.allAnswered());
    }
    const QString destination = m_dir.filePath(QStringLiteral("fingerprints/device0.fnp"));
    CLearnScr* learning = learnPage();
    ASSERT_NE(learning, nullptr);
    ASSERT_EQ(learning->gallery()->imageModel()->rowCount(), 5);
    QVector<QVector<int>> states(5);
    CImageModel* model = learning->gallery()->imageModel();
    QObject::connect(model, &QAbstractItemModel::dataChanged, model, [&](const QModelIndex& from, const QModelIndex& to) {
        for (int row = from.row(); row <= to.row(); ++row)
            if (states[row].isEmpty() || states[row].last() != model->state(row))
                states[row] << model->state(row);
    });
    QPointer<CStatisticsDlg> chart = learning->chart();

    ASSERT_TRUE(waitUntil([&] { return qobject_cast<CLearnInfo*>(m_window->currentScreen()) != nullptr; }, 120000));
    auto* result = qobject_cast<CLearnInfo*>(m_window->currentScreen());
    for (int row = 0; row < 5; ++row) {
        ASSERT_FALSE(states[row].isEmpty()) << row;
        EXPECT_EQ(states[row].last(), int(CImageModel::VeryHigh)) << row;
    }

    // The chart: five points, each the engine's value after that photo.
    ASSERT_TRUE(chart);
    EXPECT_EQ(result->chart(), chart.data());
    ASSERT_EQ(chart->points().size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(float(chart->points()[i].y()), g_values[size_t(i) + 1]) << i;

    // The properties of the new file beside it.
    Error code;
    const CFingerprintPtr learned = CFingerprint::load(QFileInfo(destination), code);
    ASSERT_EQ(code, Error::Success);
    const FingerprintProperties properties = learned->properties();
    CFingerprintInfo* info = result->fingerprintInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->filePath(), destination);
    const struct
    {
        InfoType type;
        QString text;
    } rows[] = {
        {InfoType::TrainingImagesCount, QStringLiteral("5")},
        {InfoType::Width, properties.value(InfoType::Width).toString()},
        {InfoType::Height, properties.value(InfoType::Height).toString()},
        {InfoType::Manufacturer, QStringLiteral("NIKON CORPORATION")},
        {InfoType::Model, QStringLiteral("NIKON D70")},
        {InfoType::NMSE, QString::number(properties.value(InfoType::NMSE).toDouble(), 'f', 3)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.type));
        QLabel* label = info->valueLabel(row.type);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), row.text);
    }
    EXPECT_NE(properties.value(InfoType::Width).toInt(), 0);
    ASSERT_NE(info->valueLabel(CFingerprintInfo::PathRow), nullptr);
    EXPECT_TRUE(info->valueLabel(CFingerprintInfo::PathRow)->text().contains(QStringLiteral("device0.fnp")));

    // Offered to the next analysis.
    EXPECT_EQ(CSettings::instance()->newFingerprintPath(), destination);
    EXPECT_EQ(CSettings::instance()->lastRecognizer().absoluteFilePath(), destination);

    QTest::mouseClick(result->homeButton(), Qt::LeftButton);
    EXPECT_EQ(m_window->currentScreen()->objectName(), QStringLiteral("introStandIn"));
}
