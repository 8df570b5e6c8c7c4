// The pages and boxes in a window of the size and scale the program picks for a screen, drawn at
// a Qt scale factor of 1, 1.25, 1.5 and 2: every named part lies wholly inside its page and inside
// the widget it is a part of, every text of
// a page or a box reads whole (a wrapped text is not cut at the bottom, a rich-text caption not
// at its side, a plain label not elided), and a box stays inside the window whatever it holds.
// One case walks every page and box of one screen in one application. The factor is fixed when
// the application starts, so a case at another factor than this process's runs in a child of
// this program started with QT_SCALE_FACTOR; its result is the case's. With TESSALOC_SHOTS_DIR
// set, each page and box is saved there.
#include "windowtestsupport.h"

#include <tessaloc/gui/analyzedlg.h>
#include <tessaloc/gui/choosepathanalyze.h>
#include <tessaloc/gui/choosepathlearn.h>
#include <tessaloc/gui/fingerprintinfo.h>
#include <tessaloc/gui/fingerprintinfoscr.h>
#include <tessaloc/gui/galleryitem.h>
#include <tessaloc/gui/gallerywidget.h>
#include <tessaloc/gui/learninfo.h>
#include <tessaloc/gui/statisticsdlg.h>
#include <tessaloc/imagemodel.h>
#include <tessaloc/settings.h>
#include <tessaloc/startup.h>
#include <tessaloc/windowfit.h>

#include <qcontrols/classicbutton.h>
#include <qcontrols/combobox.h>
#include <qcontrols/messagewidget.h>
#include <qcontrols/modaldialogtemplate.h>
#include <qcontrols/richtextbutton.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <ostream>

using qcontrols::CMessageWidget;
using qcontrols::CModalDialogTemplate;
using windowtests::areaIn;
using windowtests::ModalWhen;
using windowtests::waitUntil;

namespace {

enum class EPage { LearnChoosePath, AnalyzeChoosePath, FingerprintInfo, LearnResult, FinishedGallery };

struct SScreen
{
    QSize pixels;
    double factor;     // QT_SCALE_FACTOR
    double scaleFixed; // Options/ScaleFixed; 0: unset
    const char* name;
    bool fullScreen = false; // Options/FullScreenMode: the window takes the whole screen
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
     {"fingerprintHeader", "fingerprintDescription", "fingerprintData", "editFingerprint", "changePathBtn",
      "fingerprintSettings", "btnNavigateBackLeft", "btnNavigateNext"}},
    {EPage::LearnResult,
     "LearnResult",
     {"fingerprintHeader", "fingerprintDescription", "fingerprintData", "editFingerprint", "btnNavigateHomeRight"}},
    {EPage::FinishedGallery,
     "FinishedGallery",
     {"titleLabel", "pathLabel", "galleryFilter", "btnNavigateHome", "btnNavigateSaveReport"}},
};

// The smallest and largest scales a window gets: a screen's own DPI at factor 1, desktops that
// draw at 1.5 and 2 (the scale then fits the design into the screen's fewer logical pixels), and
// a fixed scale of 2 that the screen caps.
const SScreen Screens[] = {
    {QSize(1920, 1080), 1.0, 0.0, "1920x1080Factor100"},
    {QSize(1920, 1080), 1.0, 0.0, "1920x1080Factor100FullScreen", true},
    {QSize(1920, 1080), 1.25, 0.0, "1920x1080Factor125"},
    {QSize(1024, 600), 1.0, 0.0, "1024x600Factor100"},
    {QSize(1920, 1080), 1.0, 1.25, "1920x1080Factor100Scale125"},
    {QSize(1920, 1080), 1.0, 1.5, "1920x1080Factor100Scale150"},
    {QSize(1920, 1080), 1.0, 2.0, "1920x1080Factor100Scale200"},
    {QSize(1024, 768), 1.5, 0.0, "1024x768Factor150"},
    {QSize(1366, 768), 1.5, 0.0, "1366x768Factor150"},
    {QSize(1920, 1080), 1.5, 0.0, "1920x1080Factor150"},
    {QSize(1024, 768), 2.0, 0.0, "1024x768Factor200"},
    {QSize(1366, 768), 2.0, 0.0, "1366x768Factor200"},
    {QSize(1920, 1080), 2.0, 0.0, "1920x1080Factor200"},
};

void PrintTo(const SScreen& screen, std::ostream* out)
{
    *out << screen.name;
}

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
    const double scale = startup::uiScale(screen.scaleFixed, 1.0, 96, windowfit::room(logical, frame));
    const QSize design = startup::minimumWindowSize(scale);
    const windowfit::SPlacement placement =
        windowfit::place(QRect(QPoint(0, 0), logical), frame, design, QRect(QPoint(frame.left(), frame.top()), design));
    return {scale, screen.fullScreen ? logical : placement.geometry.size()};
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

CMessageWidget* messageOf(QWidget* modal)
{
    auto* dialog = qobject_cast<CModalDialogTemplate*>(modal);
    return dialog ? qobject_cast<CMessageWidget*>(dialog->page()) : nullptr;
}

std::function<bool(QWidget*)> messageTitled(const QString& title)
{
    return [title](QWidget* modal) {
        const CMessageWidget* message = messageOf(modal);
        return message && message->title() == title;
    };
}

// Lets posted layout requests run, so that what is checked is what the next paint shows.
void settle()
{
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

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

// A shown label with text that is not a gallery cell's (the gallery scrolls its cells out of
// view) nor a hidden renderer of a caption.
bool isReadText(QLabel* label)
{
    if (!label->isVisible() || label->text().isEmpty() || label->isWindow())
        return false;
    for (QWidget* up = label->parentWidget(); up; up = up->parentWidget()) {
        if (qobject_cast<CGalleryWidget*>(up))
            return false;
    }
    return true;
}

// A name of `bytes` bytes in UTF-8, of letters with and without accents as a camera or an
// examiner writes them, ending in ".JPG".
QString nameOfBytes(int bytes)
{
    const QString words = QStringLiteral("Überwachung_Straße_Brücke_Nord_Kamera_");
    QString stem;
    for (int i = 0; (stem + words.at(i % words.size()) + QStringLiteral(".JPG")).toUtf8().size() <= bytes; ++i)
        stem += words.at(i % words.size());
    return stem + QStringLiteral(".JPG");
}

class PageFit : public ::testing::TestWithParam<SScreen>
{
protected:
    void TearDown() override
    {
        m_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        qcontrols::CStyleSheetManager::release();
    }

    const SScreen& screen() const { return GetParam(); }

    QString shotName(const QString& what) const
    {
        return QStringLiteral("fit-%1-%2").arg(what, QLatin1String(screen().name));
    }

    // Five pictures in a folder that both choose-path pages list, and a fingerprint file to show.
    void prepareFiles()
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_photosDir.isValid());
        m_photos = windowtests::makePictures(m_photosDir, 5, QSize(120, 80));
        ASSERT_EQ(m_photos.size(), 5);
        const QString fingerprint = m_dir.filePath(QStringLiteral("camera_of_the_case.fnp"));
        ASSERT_TRUE(windowtests::writeFakeFingerprint(fingerprint, QStringLiteral("Camera of the examined case")));
        CSettings::instance()->setAnalyzeSubdirs(false);
        CSettings::instance()->setNewFingerprintPath(QString());
        CSettings::instance()->setLastTeachingPath(QDir(m_photosDir.path()));
        CSettings::instance()->setLastAnalyzePath(QDir(m_photosDir.path()));
        CSettings::instance()->setLastRecognizer(QFileInfo(fingerprint));
    }

    // The page in the main window, shown and settled: thumbnails read, an analysis finished and
    // its summary box checked.
    QWidget* showPage(EPage page)
    {
        QWidget* shown = nullptr;
        switch (page) {
        case EPage::LearnChoosePath:
        case EPage::AnalyzeChoosePath: {
            CChooseImagePathDlg* choose = page == EPage::LearnChoosePath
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
            ModalWhen summary(messageTitled(QStringLiteral("Analysis finished")),
                              [this](QWidget* modal) {
                                  expectWholeBox(modal, QStringLiteral("SummaryBox"));
                                  QTest::keyClick(modal, Qt::Key_Return);
                              },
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
        EXPECT_TRUE(waitUntil([&] { return shown->isVisible(); }));
        settle();
        return shown;
    }

    // The cells in view have their thumbnails and are painted with them, none left bare.
    static bool thumbnailsIn(CGalleryWidget* gallery)
    {
        const QRect area = gallery->viewport()->rect();
        for (int row = 0; row < gallery->model()->rowCount(); ++row) {
            const QModelIndex index = gallery->model()->index(row, 0);
            if (!area.intersects(gallery->visualRect(index)))
                continue;
            // Until its thumbnail is read a cell has a transparent stand-in; the pictures are opaque.
            const QImage thumbnail = index.data(CImageModel::ImageRole).value<QPixmap>().toImage();
            if (thumbnail.isNull() || thumbnail.pixelColor(thumbnail.rect().center()).alpha() == 0)
                return false;
        }
        gallery->viewport()->repaint();
        return gallery->galleryDelegate()->bareCells() == 0;
    }

    void expectWholePage(QWidget* shown, const SPageParts& page)
    {
        ASSERT_EQ(m_window->currentScreen(), shown);
        windowtests::saveShot(m_window.get(), shotName(QLatin1String(page.name)));
        EXPECT_TRUE(m_window->rect().contains(areaIn(shown, m_window.get()))) << "the page leaves the window";
        const QRect pageArea = shown->rect();
        for (const QString& name : page.parts) {
            SCOPED_TRACE(name.toStdString());
            int seen = 0;
            for (QWidget* part : shown->findChildren<QWidget*>(name)) {
                if (!part->isVisible())
                    continue;
                ++seen;
                const QRect area = areaIn(part, shown);
                EXPECT_TRUE(pageArea.contains(area)) << "outside the page " << testing::PrintToString(pageArea) << ": "
                                                     << testing::PrintToString(area);
                // A part that leaves a widget holding it (a scroll area's view among them) is cut
                // off there, wherever the page is.
                for (const QWidget* holder = part->parentWidget(); holder && holder != shown; holder = holder->parentWidget()) {
                    const QRect inHolder = areaIn(part, holder);
                    EXPECT_TRUE(holder->rect().contains(inHolder))
                        << "outside " << holder->metaObject()->className() << " " << holder->objectName().toStdString() << " "
                        << testing::PrintToString(holder->rect()) << ": " << testing::PrintToString(inHolder);
                }
                expectWhole(part);
            }
            EXPECT_GT(seen, 0) << "not shown";
        }
        // With these files nothing waits below a scroll.
        for (QScrollArea* area : shown->findChildren<QScrollArea*>()) {
            if (!area->isVisible())
                continue;
            EXPECT_TRUE(pageArea.contains(areaIn(area, shown))) << "outside the page";
            EXPECT_EQ(area->verticalScrollBar()->maximum(), 0) << "rows hidden below a scroll";
        }
        // Every other text of the page lies inside it and reads whole too.
        for (QLabel* label : shown->findChildren<QLabel*>()) {
            if (!isReadText(label))
                continue;
            SCOPED_TRACE(windowtests::readable(label->text()).toStdString());
            EXPECT_TRUE(pageArea.contains(areaIn(label, shown))) << "outside the page";
            expectWhole(label);
        }
    }

    // A description longer than the page has room for scrolls in its panel; the rest of the page
    // stays whole.
    void expectLongDescriptionScrolls(CFingerprintInfoScr* shown, const SPageParts& page)
    {
        SCOPED_TRACE("long description");
        const QString original = CSettings::instance()->lastRecognizer().absoluteFilePath();
        const QString described = m_dir.filePath(QStringLiteral("described.fnp"));
        const QString description = QStringLiteral("Seized with the suspect's laptop; lens cleaned before the reference shots. ")
                                        .repeated(12);
        ASSERT_TRUE(windowtests::writeFakeFingerprint(described, description));
        ASSERT_TRUE(shown->info()->load(described));
        settle();
        windowtests::saveShot(m_window.get(), shotName(QStringLiteral("FingerprintInfoLongDescription")));
        QScrollArea* area = shown->info()->rowsArea();
        QWidget* rows = area->widget();
        QLabel* label = shown->info()->valueLabel(InfoType::Description);
        EXPECT_EQ(label->text(), description);
        expectWhole(label);
        EXPECT_TRUE(shown->rect().contains(areaIn(area, shown))) << "the rows' area leaves the page";
        // Scrolling reaches the whole of it.
        EXPECT_GE(rows->height(), rows->heightForWidth(rows->width()));
        EXPECT_LE(areaIn(label, rows).bottom(), rows->rect().bottom());
        EXPECT_EQ(area->verticalScrollBar()->maximum(), std::max(0, rows->height() - area->viewport()->height()));
        for (const QString& name : page.parts) {
            for (QWidget* part : shown->findChildren<QWidget*>(name)) {
                if (part->isVisible() && !rows->isAncestorOf(part)) {
                    SCOPED_TRACE(name.toStdString());
                    EXPECT_TRUE(shown->rect().contains(areaIn(part, shown))) << "outside the page";
                    expectWhole(part);
                }
            }
        }
        ASSERT_TRUE(shown->info()->load(original));
    }

    // A box over the window: inside the window, which fits the screen, its texts and buttons
    // whole and apart.
    void expectWholeBox(QWidget* modal, const QString& name)
    {
        SCOPED_TRACE(name.toStdString());
        settle();
        windowtests::saveShot(modal, shotName(name));
        // The box is its frame, without an empty band beside it.
        auto* frame = modal->findChild<QWidget*>(QStringLiteral("mainWidgetFrame"));
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->geometry(), modal->rect());
        const QRect window(m_window->mapToGlobal(QPoint(0, 0)), m_window->size());
        const QRect box(modal->mapToGlobal(QPoint(0, 0)), modal->size());
        EXPECT_TRUE(window.contains(box)) << "the box leaves the window " << testing::PrintToString(window) << ": "
                                          << testing::PrintToString(box);
        QList<QPair<QString, QRect>> parts;
        for (QLabel* label : modal->findChildren<QLabel*>()) {
            if (!isReadText(label))
                continue;
            SCOPED_TRACE(windowtests::readable(label->text()).toStdString());
            EXPECT_TRUE(modal->rect().contains(areaIn(label, modal))) << "outside the box";
            expectWhole(label);
            if (!qobject_cast<qcontrols::CClassicButton*>(label->parentWidget()))
                parts << qMakePair(label->objectName(), areaIn(label, modal));
        }
        for (auto* button : modal->findChildren<qcontrols::CClassicButton*>()) {
            if (button->isVisible())
                parts << qMakePair(button->objectName(), areaIn(button, modal));
        }
        windowtests::expectApart(parts);
    }

    // The detail box of a result, shown as a cell's button shows it; its text as it reads.
    QString expectWholeDetailBox(const QString& name, const QString& path, const qutils::CTessalocAPI::SAnalysisResult& result)
    {
        QString description;
        QString toolTip;
        ModalWhen detail(messageTitled(QStringLiteral("Analysis results")), [&](QWidget* modal) {
            expectWholeBox(modal, name);
            description = windowtests::plainText(messageOf(modal)->descriptionLabel()->text());
            toolTip = windowtests::plainText(messageOf(modal)->descriptionLabel()->toolTip());
            QTest::keyClick(modal, Qt::Key_Return);
        });
        showAnalysisDetail(path, result, CImageModel::VeryHigh);
        EXPECT_TRUE(detail.acted());
        SCOPED_TRACE(name.toStdString());
        for (const char* line : {"Result: match with high probability", "Probability: 99.7", "Correlation: 0.0213"})
            EXPECT_TRUE(description.contains(QLatin1String(line))) << description.toStdString();
        // What the box shortens, its tooltip holds whole.
        if (!description.contains(QDir::toNativeSeparators(path))) {
            EXPECT_TRUE(toolTip.contains(QDir::toNativeSeparators(path))) << toolTip.toStdString();
        }
        return description;
    }

    // The boxes of a finished analysis: a cell's details, long names' details, the refusal of an
    // empty selection and the report's.
    void expectWholeBoxesOf(CAnalyzeDlg* analysis)
    {
        CGalleryWidget* gallery = analysis->gallery();
        const QModelIndex first = gallery->model()->index(0, 0);
        QTest::mouseMove(gallery->viewport(), gallery->visualRect(first).center());
        // On a real display the pointer's move arrives later.
        waitUntil([&] { return gallery->indexWidget(first) != nullptr; });
        auto* item = qobject_cast<CGalleryItem*>(gallery->indexWidget(first));
        ASSERT_NE(item, nullptr) << "no live cell under the mouse";
        // The cell's buttons, grown to their height over the whole cell.
        QTest::mouseMove(item->content(), item->content()->rect().center());
        QWidget* panel = item->buttonPanel();
        ASSERT_TRUE(waitUntil([&] { return panel->isVisible() && panel->height() >= panel->sizeHint().height(); }));
        settle();
        windowtests::saveShot(gallery, shotName(QStringLiteral("LiveCell")));
        for (auto* button : panel->findChildren<QPushButton*>()) {
            if (!button->isVisible())
                continue;
            SCOPED_TRACE(button->text().toStdString());
            EXPECT_TRUE(item->rect().contains(areaIn(button, item))) << "outside the cell";
            expectWhole(button);
        }
        ModalWhen cellDetail(messageTitled(QStringLiteral("Analysis results")), [this](QWidget* modal) {
            expectWholeBox(modal, QStringLiteral("DetailBox"));
            QTest::keyClick(modal, Qt::Key_Return);
        });
        QTest::mouseClick(item->findChild<QPushButton*>(QStringLiteral("btnShowDetailResult")), Qt::LeftButton);
        EXPECT_TRUE(waitUntil([&] { return cellDetail.acted() && !QApplication::activeModalWidget(); }));

        qutils::CTessalocAPI::SAnalysisResult matched;
        matched.matched = true;
        matched.probability = 0.9971;
        matched.correlation = 0.0213;
        matched.code = Error::Success;
        const QString folder = QStringLiteral("/home/examiner/Cases/2024-117 Smith & Sons/evidence/");
        const QString long150 = QStringLiteral("IMG_2024-03-17_Market_Square_north_entrance_").repeated(4).left(146)
            + QStringLiteral(".JPG");
        expectWholeDetailBox(QStringLiteral("DetailBox150Characters"), folder + long150, matched);
        // Names as long as a file system allows show whole, wrapped: two that differ by one byte
        // in the middle read apart.
        const QString longest = nameOfBytes(250);
        QString other = longest;
        int middle = other.size() / 2;
        while (other.at(middle).unicode() >= 0x80)
            ++middle;
        other[middle] = other.at(middle) == QLatin1Char('x') ? QLatin1Char('y') : QLatin1Char('x');
        ASSERT_EQ(other.toUtf8().size(), 250);
        const QString firstName = expectWholeDetailBox(QStringLiteral("DetailBox250Bytes"), folder + longest, matched);
        const QString secondName = expectWholeDetailBox(QStringLiteral("DetailBox250BytesOther"), folder + other, matched);
        EXPECT_NE(firstName, secondName);
        EXPECT_TRUE(windowtests::readable(firstName).remove(QChar(QChar::LineFeed)).contains(longest)) << firstName.toStdString();

        // A selection of no photos is refused with a box.
        ModalWhen refusal(messageTitled(QStringLiteral("Error")), [this](QWidget* modal) {
            expectWholeBox(modal, QStringLiteral("ErrorBox"));
            QTest::keyClick(modal, Qt::Key_Return);
        });
        analysis->filterComboBox()->setCurrentIndex(CAnalysisTally::NotProcessed);
        QTest::mouseClick(analysis->findChild<QWidget*>(QStringLiteral("btnNavigateSaveReport")), Qt::LeftButton);
        EXPECT_TRUE(refusal.acted());

        const QString report = m_dir.filePath(QStringLiteral("report.pdf"));
        ModalWhen destination([](QWidget* modal) { return qobject_cast<QFileDialog*>(modal) != nullptr; },
                              [&](QWidget* modal) {
                                  auto* dialog = qobject_cast<QFileDialog*>(modal);
                                  dialog->selectFile(report);
                                  QMetaObject::invokeMethod(dialog, "accept");
                              });
        ModalWhen created(messageTitled(QStringLiteral("Finished")),
                          [this](QWidget* modal) {
                              expectWholeBox(modal, QStringLiteral("ReportFinishedBox"));
                              QTest::keyClick(modal, Qt::Key_Return);
                          },
                          120000);
        analysis->filterComboBox()->setCurrentIndex(CAnalysisTally::All);
        QTest::mouseClick(analysis->findChild<QWidget*>(QStringLiteral("btnNavigateSaveReport")), Qt::LeftButton);
        EXPECT_TRUE(created.acted());
    }

    std::unique_ptr<CMainWindow> m_window;
    QTemporaryDir m_dir;
    QTemporaryDir m_photosDir;
    QFileInfoList m_photos;
};

} // namespace

TEST_P(PageFit, EveryPageAndBoxWhole)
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

    for (const SPageParts& page : Pages) {
        SCOPED_TRACE(page.name);
        QWidget* shown = showPage(page.page);
        ASSERT_NE(shown, nullptr);
        expectWholePage(shown, page);
        if (page.page == EPage::FingerprintInfo)
            expectLongDescriptionScrolls(static_cast<CFingerprintInfoScr*>(shown), page);
        if (page.page == EPage::FinishedGallery)
            expectWholeBoxesOf(static_cast<CAnalyzeDlg*>(shown));
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, PageFit, ::testing::ValuesIn(Screens),
                         [](const ::testing::TestParamInfo<SScreen>& info) { return std::string(info.param.name); });
