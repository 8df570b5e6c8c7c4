// The pages of an analysis as a person sees them, at a large and a small screen with the
// application's style sheet: every part inside the window, nothing overlapping, every text whole.
// With TESSALOC_SHOTS_DIR set, each page (and the boxes at the end of a run) is saved there.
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
#include <qcontrols/richtextbutton.h>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

using windowtests::areaIn;
using windowtests::ModalWhen;
using windowtests::waitUntil;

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

class AnalysisRoadLook : public ::testing::TestWithParam<SScreen>
{
protected:
    void SetUp() override
    {
        m_fingerprint = windowtests::learnedFingerprintFile();
        if (m_fingerprint.isEmpty())
            GTEST_SKIP() << "the shared photos are not under " TESSALOC_TEST_DATA_DIR " or learning failed";
        CSettings::instance()->setAnalyzeSubdirs(false);
        CSettings::instance()->setNewFingerprintPath(QString());
        CSettings::instance()->setLastAnalyzePath(QDir(QStringLiteral(TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg")));
        CSettings::instance()->setLastRecognizer(QFileInfo(m_fingerprint));
        m_window = windowtests::makeWindow(1.0, GetParam().size);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void shoot(QWidget* widget, const QString& name)
    {
        windowtests::saveShot(widget, QStringLiteral("%1-%2").arg(name, QLatin1String(GetParam().name)));
    }

    // The named parts lie inside the window and apart from one another.
    void expectInsideAndApart(QWidget* page, const QStringList& names)
    {
        const QRect area = m_window->rect();
        QList<QPair<QString, QRect>> parts;
        for (const QString& name : names) {
            QWidget* part = page->findChild<QWidget*>(name);
            if (!part || !part->isVisible())
                continue;
            const QRect rect = areaIn(part, m_window.get());
            EXPECT_TRUE(area.contains(rect)) << name.toStdString() << " outside the window";
            for (const auto& other : parts)
                EXPECT_FALSE(rect.intersects(other.second)) << name.toStdString() << " and " << other.first.toStdString();
            parts << qMakePair(name, rect);
        }
    }

    // Texts of plain labels and buttons are not cut.
    static void expectWhole(QWidget* page)
    {
        for (QLabel* label : page->findChildren<QLabel*>()) {
            if (!label->isVisible() || label->textFormat() != Qt::PlainText || label->text().isEmpty())
                continue;
            SCOPED_TRACE(windowtests::readable(label->text()).toStdString());
            if (label->wordWrap()) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            } else if (label->objectName() != QLatin1String("pathLabel")) {
                EXPECT_GE(label->contentsRect().width() - label->indent(), label->fontMetrics().horizontalAdvance(label->text()));
            }
        }
        for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
            if (!button->isVisible() || qobject_cast<QCheckBox*>(button) == nullptr)
                continue;
            EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        }
        for (auto* button : page->findChildren<qcontrols::CRichTextButton*>()) {
            if (button->isVisible()) {
                EXPECT_GE(button->width(), button->minimumSizeHint().width()) << button->objectName().toStdString();
            }
        }
    }

    static bool thumbnailsIn(CGalleryWidget* gallery)
    {
        const QRect area = gallery->viewport()->rect();
        for (int row = 0; row < gallery->model()->rowCount(); ++row) {
            const QModelIndex index = gallery->model()->index(row, 0);
            if (area.intersects(gallery->visualRect(index)) && index.data(CImageModel::ImageRole).value<QPixmap>().isNull())
                return false;
        }
        return true;
    }

    QString m_fingerprint;
    std::unique_ptr<CMainWindow> m_window;
};

} // namespace

TEST_P(AnalysisRoadLook, ChoosePathPage)
{
    auto* page = new CChoosePathAnalyze;
    m_window->setScreen(page);
    ASSERT_TRUE(waitUntil([&] { return thumbnailsIn(page->gallery()); }, 60000));
    QTest::qWait(300);
    expectInsideAndApart(page, {QStringLiteral("titleLabel"), QStringLiteral("editPath"), QStringLiteral("btnChooseDir"),
                                QStringLiteral("imagesCount")});
    expectInsideAndApart(page, {QStringLiteral("btnNavigateHome"), QStringLiteral("btnNavigateNext")});
    const QRect gallery = areaIn(page->gallery(), m_window.get());
    const QRect next = areaIn(page->findChild<QWidget*>(QStringLiteral("btnNavigateNext")), m_window.get());
    EXPECT_LT(gallery.bottom(), next.top());
    EXPECT_TRUE(m_window->rect().contains(gallery));
    expectWhole(page);
    shoot(m_window.get(), QStringLiteral("choose-path"));
}

TEST_P(AnalysisRoadLook, FingerprintInfoPage)
{
    auto* page = new CFingerprintInfoScr(QFileInfoList());
    m_window->setScreen(page);
    QTest::qWait(200);
    expectInsideAndApart(page, {QStringLiteral("btnNavigateBackLeft"), QStringLiteral("btnNavigateNext")});
    expectInsideAndApart(page, {QStringLiteral("changePathBtn"), QStringLiteral("editFingerprint")});
    for (QLabel* label : page->findChildren<QLabel*>())
        EXPECT_TRUE(m_window->rect().contains(areaIn(label, m_window.get()))) << label->text().toStdString();
    // The options stand below the panel and above the buttons.
    const QRect options = areaIn(page->pdfReportBox(), m_window.get());
    EXPECT_GT(options.top(), areaIn(page->info(), m_window.get()).bottom());
    EXPECT_LT(options.bottom(), areaIn(page->findChild<QWidget*>(QStringLiteral("btnNavigateNext")), m_window.get()).top());
    expectWhole(page);
    shoot(m_window.get(), QStringLiteral("fingerprint-info"));
}

TEST_P(AnalysisRoadLook, AnalyzePageWaitingAndFinished)
{
    const QFileInfoList photos = windowtests::sharedPhotos(QStringLiteral("ff-jpg"), 20);
    ASSERT_EQ(photos.size(), 20);
    QString summary;
    ModalWhen done(
        [](QWidget* modal) {
            auto* dialog = qobject_cast<qcontrols::CModalDialogTemplate*>(modal);
            auto* message = dialog ? qobject_cast<qcontrols::CMessageWidget*>(dialog->page()) : nullptr;
            return message && message->title() == QStringLiteral("Analysis finished");
        },
        [&](QWidget* modal) {
            auto* dialog = qobject_cast<qcontrols::CModalDialogTemplate*>(modal);
            summary = windowtests::plainText(qobject_cast<qcontrols::CMessageWidget*>(dialog->page())->description());
            shoot(dialog, QStringLiteral("analyze-summary"));
            QTest::mouseClick(dialog->button(qcontrols::EDialogButton::Ok), Qt::LeftButton);
        },
        600000);
    auto* page = new CAnalyzeDlg(photos, QString(), false);
    m_window->setScreen(page);
    QTest::qWait(100);
    const QStringList parts = {QStringLiteral("progressLabel"), QStringLiteral("btnNavigateHome"),
                               QStringLiteral("btnNavigateSaveReport"), QStringLiteral("btnNavigateCancel")};
    expectInsideAndApart(page, parts);
    expectInsideAndApart(page, {QStringLiteral("titleLabel"), QStringLiteral("pathLabel"), QStringLiteral("galleryFilter")});
    expectWhole(page);
    shoot(m_window.get(), QStringLiteral("analyze-waiting"));

    ASSERT_TRUE(waitUntil([&] { return !page->isRunning() && done.acted(); }, 600000));
    ASSERT_TRUE(waitUntil([&] { return thumbnailsIn(page->gallery()); }, 60000));
    QTest::qWait(300);
    EXPECT_TRUE(summary.startsWith(QStringLiteral("Photos analyzed: 20/20")));
    expectInsideAndApart(page, parts);
    expectInsideAndApart(page, {QStringLiteral("titleLabel"), QStringLiteral("pathLabel"), QStringLiteral("galleryFilter")});
    expectWhole(page);
    auto* filter = page->filterComboBox();
    EXPECT_GE(filter->textLabel()->width(), filter->textLabel()->sizeHint().width()) << "filter text cut";
    // The folder is elided into its label, never past it.
    auto* path = page->findChild<QLabel*>(QStringLiteral("pathLabel"));
    EXPECT_LE(path->fontMetrics().horizontalAdvance(path->text()), path->contentsRect().width() - path->indent());
    shoot(m_window.get(), QStringLiteral("analyze-finished"));

    // The box that tells where the report went.
    const QString report = QDir(guitest::sandboxRoot()).filePath(QStringLiteral("look-%1.pdf").arg(QLatin1String(GetParam().name)));
    ModalWhen destination([](QWidget* modal) { return qobject_cast<QFileDialog*>(modal) != nullptr; },
                          [&](QWidget* modal) {
                              auto* dialog = qobject_cast<QFileDialog*>(modal);
                              dialog->selectFile(report);
                              QMetaObject::invokeMethod(dialog, "accept");
                          });
    ModalWhen created(
        [](QWidget* modal) {
            auto* dialog = qobject_cast<qcontrols::CModalDialogTemplate*>(modal);
            auto* message = dialog ? qobject_cast<qcontrols::CMessageWidget*>(dialog->page()) : nullptr;
            return message && message->title() == QStringLiteral("Finished");
        },
        [&](QWidget* modal) {
            auto* dialog = qobject_cast<qcontrols::CModalDialogTemplate*>(modal);
            auto* message = qobject_cast<qcontrols::CMessageWidget*>(dialog->page());
            EXPECT_GE(message->descriptionLabel()->height(),
                      message->descriptionLabel()->heightForWidth(message->descriptionLabel()->width()));
            shoot(dialog, QStringLiteral("analyze-report-created"));
            QTest::mouseClick(dialog->button(qcontrols::EDialogButton::Ok), Qt::LeftButton);
        },
        600000);
    QTest::mouseClick(page->findChild<QWidget*>(QStringLiteral("btnNavigateSaveReport")), Qt::LeftButton);
    EXPECT_TRUE(created.acted());
}

TEST_P(AnalysisRoadLook, TheProgressLineIsWholeAfterEveryPhoto)
{
    const QFileInfoList photos = windowtests::sharedPhotos(QStringLiteral("ff-jpg"), 20);
    ASSERT_EQ(photos.size(), 20);
    ModalWhen done([](QWidget* modal) { return qobject_cast<qcontrols::CModalDialogTemplate*>(modal) != nullptr; },
                   [](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Return); }, 600000);
    auto* page = new CAnalyzeDlg(photos, QString(), false);
    m_window->setScreen(page);
    auto* progress = page->findChild<QLabel*>(QStringLiteral("progressLabel"));
    auto* analyzer = page->findChild<CMultipleThreadAnalyzer*>();
    ASSERT_NE(progress, nullptr);
    ASSERT_NE(analyzer, nullptr);
    // Right after the page took a photo's result, before anything else runs: what a paint at
    // that moment would show.
    QStringList cut;
    int seen = 0;
    QObject::connect(analyzer, &CMultipleThreadAnalyzer::imageFinished, page, [&] {
        ++seen;
        if (progress->isVisible() &&
            progress->contentsRect().width() < progress->fontMetrics().horizontalAdvance(progress->text()))
            cut << progress->text();
    }, Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&] { return !page->isRunning() && done.acted(); }, 600000));
    EXPECT_EQ(seen, photos.size());
    EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Screens, AnalysisRoadLook,
                         ::testing::Values(SScreen{QSize(1920, 1080), "1920x1080"}, SScreen{QSize(1200, 740), "1200x740"}),
                         [](const ::testing::TestParamInfo<SScreen>& info) {
                             return std::string("Screen") + std::to_string(info.param.size.width());
                         });
