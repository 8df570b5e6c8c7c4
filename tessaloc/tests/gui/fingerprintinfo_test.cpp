// The fingerprint panel: what its rows read at first and after another file is loaded, texts from
// the file shown as written, the load failures, and the description editor, which stores first
// and shows only what it stored.
#include "windowtestsupport.h"

#include <tessaloc/fingerprint.h>
#include <tessaloc/gui/fingerprintinfo.h>
#include <tessaloc/settings.h>

#include <qcontrols/alertwidget.h>
#include <qcontrols/classicbutton.h>
#include <qcontrols/lineinputwidget.h>
#include <qcontrols/messagewidget.h>
#include <qcontrols/modaldialogtemplate.h>
#include <qcontrols/richtextbutton.h>

#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QDateTime>
#include <QLabel>
#include <QLocale>

#include <csignal>
#include <sys/resource.h>

using qcontrols::EDialogButton;
using windowtests::readable;

namespace {

FingerprintProperties properties(const QString& description, const QString& lens, double nmse)
{
    FingerprintProperties p = testsupport::d70Properties(nmse, description);
    p.insert(InfoType::LensInfo, lens);
    p.insert(InfoType::CreationDate, QDateTime(QDate(2024, 3, 9), QTime(14, 5)));
    return p;
}

// A fingerprint file as the program writes it, with a record of the properties' photo size and
// camera.
bool writeFingerprint(const QString& path, const FingerprintProperties& p)
{
    const QByteArray record = testsupport::engineRecord(3008, 2000, p.value(InfoType::Manufacturer).toString().toLatin1(),
                                                        p.value(InfoType::Model).toString().toLatin1());
    return !record.isEmpty() && CFingerprint::save(p, QFileInfo(path), testsupport::descriptorOf(record));
}

QString storedDescription(const QString& path)
{
    Error code;
    std::shared_ptr<CFingerprint> f = CFingerprint::load(QFileInfo(path), code);
    return f ? f->properties().value(InfoType::Description).toString() : QStringLiteral("<not loaded>");
}

QString rowText(const CFingerprintInfo& info, int key)
{
    QLabel* label = info.valueLabel(key);
    return label ? readable(label->text()) : QStringLiteral("<no row>");
}

class FingerprintInfo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_window = windowtests::makeWindow(1.0);
        m_window->show();
        m_first = m_dir.filePath(QStringLiteral("first.fnp"));
        m_second = m_dir.filePath(QStringLiteral("second.fnp"));
        ASSERT_TRUE(writeFingerprint(m_first, properties(QStringLiteral("walls, March"), QString(), 0.1234)));
        ASSERT_TRUE(writeFingerprint(m_second, properties(QString(), QString(), 0.98765)));
        CSettings::instance()->setLastRecognizer(QFileInfo(m_first));
    }

    QTemporaryDir m_dir;
    std::unique_ptr<CMainWindow> m_window;
    QString m_first;
    QString m_second;
};

// Runs the description editor, typing the text and pressing the button.
void editDescription(CFingerprintInfo& info, const QString& text, EDialogButton button, QString* offered = nullptr)
{
    guitest::ModalAnswer answer([&](QWidget* modal) {
        auto* dialog = qobject_cast<qcontrols::CModalDialogTemplate*>(modal);
        ASSERT_NE(dialog, nullptr);
        auto* page = qobject_cast<qcontrols::CLineInputWidget*>(dialog->page());
        ASSERT_NE(page, nullptr);
        if (offered)
            *offered = page->text();
        page->setText(text);
        QTest::mouseClick(dialog->button(button), Qt::LeftButton);
    });
    QTest::mouseClick(info.findChild<QWidget*>(QStringLiteral("editFingerprint")), Qt::LeftButton);
    EXPECT_FALSE(answer.timedOut());
}

} // namespace

TEST_F(FingerprintInfo, RowsReadAsAPersonExpectsAtFirst)
{
    CFingerprintInfo info;
    info.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&info));
    const QDateTime created(QDate(2024, 3, 9), QTime(14, 5));
    const struct
    {
        int key;
        QString caption;
        QString value;
    } rows[] = {
        {InfoType::NMSE, QStringLiteral("Normalised mean square error (NMSE):  "), QStringLiteral("0.123")},
        {InfoType::TrainingImagesCount, QStringLiteral("Number of reference photos:  "), QStringLiteral("5")},
        {InfoType::Width, QStringLiteral("Photo width:  "), QStringLiteral("3008")},
        {InfoType::Height, QStringLiteral("Photo height:  "), QStringLiteral("2000")},
        {InfoType::Manufacturer, QStringLiteral("Camera manufacturer (EXIF):  "), QStringLiteral("NIKON CORPORATION")},
        {InfoType::Model, QStringLiteral("Camera model (EXIF):  "), QStringLiteral("NIKON D70")},
        {InfoType::LensInfo, QStringLiteral("Lens model (EXIF):  "), QStringLiteral("unknown")},
        {InfoType::CreationDate, QStringLiteral("Fingerprint created:  "), QLocale::system().toString(created, QLocale::ShortFormat)},
        {CFingerprintInfo::PathRow, QStringLiteral("Fingerprint path: "), QDir::toNativeSeparators(m_first)},
        {InfoType::Description, QStringLiteral("Fingerprint description:  "), QStringLiteral("walls, March")},
    };
    // Rows in this order, each a caption beside its value.
    const QList<QLabel*> captions = info.findChildren<QLabel*>(QStringLiteral("fingerprintDescription"));
    ASSERT_EQ(captions.size(), int(std::size(rows)));
    for (int i = 0; i < captions.size(); ++i) {
        SCOPED_TRACE(rows[i].caption.toStdString());
        EXPECT_EQ(captions.at(i)->text(), rows[i].caption);
        EXPECT_EQ(rowText(info, rows[i].key), rows[i].value);
        if (i > 0) {
            EXPECT_GT(captions.at(i)->y(), captions.at(i - 1)->y());
        }
    }
    EXPECT_EQ(info.filePath(), m_first);
    EXPECT_EQ(infoTypeText(InfoType(CFingerprintInfo::PathRow)), QString());
}

TEST_F(FingerprintInfo, TextsFromTheFileShowAsWrittenAndNeverAsMarkup)
{
    FingerprintProperties crafted = properties(QStringLiteral("<img src=\"/dev/zero\">"), QStringLiteral("<b>lens</b>"), 0.5);
    crafted.insert(InfoType::Model, QStringLiteral("<i>D70</i> &amp;"));
    const QString path = m_dir.filePath(QStringLiteral("<u>crafted&amp;.fnp"));
    ASSERT_TRUE(writeFingerprint(path, crafted));
    CSettings::instance()->setLastRecognizer(QFileInfo(path));
    CFingerprintInfo info;
    EXPECT_EQ(rowText(info, InfoType::Description), QStringLiteral("<img src=\"/dev/zero\">"));
    EXPECT_EQ(rowText(info, InfoType::LensInfo), QStringLiteral("<b>lens</b>"));
    EXPECT_EQ(rowText(info, InfoType::Model), QStringLiteral("<i>D70</i> &amp;"));
    EXPECT_EQ(rowText(info, CFingerprintInfo::PathRow), QDir::toNativeSeparators(path));
    for (const char* name : {"fingerprintData", "fingerprintDescription"}) {
        for (QLabel* label : info.findChildren<QLabel*>(QString::fromLatin1(name)))
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
}

TEST_F(FingerprintInfo, AnotherFileShowsItsOwnTextsAndBecomesTheLastFingerprint)
{
    CFingerprintInfo info;
    ASSERT_TRUE(info.load(m_second));
    // The quality figure is rounded as at the first showing, not in the file's own digits.
    EXPECT_EQ(rowText(info, InfoType::NMSE), QStringLiteral("0.988"));
    EXPECT_EQ(rowText(info, InfoType::LensInfo), QString());
    EXPECT_EQ(rowText(info, InfoType::Description), QString());
    EXPECT_EQ(rowText(info, CFingerprintInfo::PathRow), QDir::toNativeSeparators(m_second));
    EXPECT_EQ(CSettings::instance()->lastRecognizer().absoluteFilePath(), m_second);
    EXPECT_EQ(info.filePath(), m_second);
}

TEST_F(FingerprintInfo, AFileThatCannotBeLoadedIsToldAndThePanelKeepsItsFingerprint)
{
    const QString damaged = m_dir.filePath(QStringLiteral("damaged.fnp"));
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a fingerprint at all");
    file.close();
    for (const QString& bad : {damaged, m_dir.filePath(QStringLiteral("missing.fnp"))}) {
        SCOPED_TRACE(bad.toStdString());
        CFingerprintInfo info;
        QString told;
        guitest::ModalAnswer answer([&](QWidget* modal) {
            auto* alert = modal->findChild<qcontrols::CAlertWidget*>();
            ASSERT_NE(alert, nullptr);
            told = alert->findChild<QLabel*>(QStringLiteral("msg"))->text();
            QTest::keyClick(modal, Qt::Key_Return);
        });
        EXPECT_FALSE(info.load(bad));
        EXPECT_FALSE(answer.timedOut());
        EXPECT_EQ(told, QStringLiteral("Fingerprint cannot be loaded!"));
        EXPECT_EQ(rowText(info, CFingerprintInfo::PathRow), QDir::toNativeSeparators(m_first));
        EXPECT_EQ(rowText(info, InfoType::Description), QStringLiteral("walls, March"));
        EXPECT_EQ(CSettings::instance()->lastRecognizer().absoluteFilePath(), m_first);

        // The editor still edits the file shown.
        editDescription(info, QStringLiteral("still the first"), EDialogButton::Ok);
        EXPECT_EQ(storedDescription(m_first), QStringLiteral("still the first"));
        EXPECT_EQ(storedDescription(m_second), QString());
        ASSERT_TRUE(writeFingerprint(m_first, properties(QStringLiteral("walls, March"), QString(), 0.1234)));
    }
}

TEST_F(FingerprintInfo, AfterAFailedFirstFileALaterGoodOneShowsItsRows)
{
    CSettings::instance()->setLastRecognizer(QFileInfo(m_dir.filePath(QStringLiteral("gone.fnp"))));
    CFingerprintInfo info;
    auto* failure = info.findChild<QLabel*>(QStringLiteral("lbTitle"));
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->text(), QStringLiteral("Fingerprint cannot be loaded!"));
    EXPECT_EQ(info.findChild<QWidget*>(QStringLiteral("editFingerprint")), nullptr);
    EXPECT_EQ(info.valueLabel(InfoType::Model), nullptr);

    ASSERT_TRUE(info.load(m_first));
    EXPECT_EQ(info.findChild<QLabel*>(QStringLiteral("lbTitle")), nullptr);
    EXPECT_EQ(rowText(info, InfoType::Model), QStringLiteral("NIKON D70"));
    EXPECT_EQ(rowText(info, InfoType::Description), QStringLiteral("walls, March"));
    EXPECT_EQ(rowText(info, CFingerprintInfo::PathRow), QDir::toNativeSeparators(m_first));
    EXPECT_EQ(info.findChildren<QLabel*>(QStringLiteral("fingerprintData")).size(), 10);
    EXPECT_NE(info.findChild<QWidget*>(QStringLiteral("editFingerprint")), nullptr);
    EXPECT_EQ(CSettings::instance()->lastRecognizer().absoluteFilePath(), m_first);
}

TEST_F(FingerprintInfo, EditedDescriptionIsStoredInTheFileAndShown)
{
    const struct
    {
        const char* typed;
        EDialogButton button;
        const char* result;
    } cases[] = {
        {"clouds, April", EDialogButton::Ok, "clouds, April"},
        {"not wanted", EDialogButton::Cancel, "clouds, April"},
        {"<img src=\"/dev/zero\">", EDialogButton::Ok, "<img src=\"/dev/zero\">"},
        {"", EDialogButton::Ok, ""},
    };
    CFingerprintInfo info;
    QString offered;
    QString previous = QStringLiteral("walls, March");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        editDescription(info, QString::fromUtf8(c.typed), c.button, &offered);
        EXPECT_EQ(offered, previous);
        EXPECT_EQ(rowText(info, InfoType::Description), QString::fromUtf8(c.result));
        EXPECT_EQ(storedDescription(m_first), QString::fromUtf8(c.result));
        EXPECT_EQ(info.fingerprint()->properties().value(InfoType::Description).toString(), QString::fromUtf8(c.result));
        previous = QString::fromUtf8(c.result);
    }
    // The rest of the file is as it was.
    Error code;
    std::shared_ptr<CFingerprint> stored = CFingerprint::load(QFileInfo(m_first), code);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->properties().value(InfoType::Model).toString(), QStringLiteral("NIKON D70"));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(stored->binary().data), stored->binary().size),
              testsupport::engineRecord(3008, 2000));
}

TEST_F(FingerprintInfo, ADescriptionThatCannotBeStoredIsToldAndNeitherFileNorPanelChange)
{
    CFingerprintInfo info;
    // Files may not grow past a few bytes while the description is stored: the write fails.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    auto restore = [&previous] { setrlimit(RLIMIT_FSIZE, &previous); };
    QString told;
    guitest::ModalAnswer answer([&](QWidget* modal) {
        auto* dialog = qobject_cast<qcontrols::CModalDialogTemplate*>(modal);
        ASSERT_NE(dialog, nullptr);
        auto* page = qobject_cast<qcontrols::CLineInputWidget*>(dialog->page());
        ASSERT_NE(page, nullptr);
        page->setText(QStringLiteral("never stored"));
        rlimit tiny = previous;
        tiny.rlim_cur = 16;
        setrlimit(RLIMIT_FSIZE, &tiny);
        QTest::mouseClick(dialog->button(EDialogButton::Ok), Qt::LeftButton);
    });
    // The box that tells it comes after the editor.
    windowtests::ModalWhen error(
        [](QWidget* modal) {
            auto* dialog = qobject_cast<qcontrols::CModalDialogTemplate*>(modal);
            auto* message = dialog ? qobject_cast<qcontrols::CMessageWidget*>(dialog->page()) : nullptr;
            return message && message->title() == QStringLiteral("Error");
        },
        [&](QWidget* modal) {
            restore();
            auto* dialog = qobject_cast<qcontrols::CModalDialogTemplate*>(modal);
            told = windowtests::plainText(qobject_cast<qcontrols::CMessageWidget*>(dialog->page())->description());
            QTest::mouseClick(dialog->button(EDialogButton::Ok), Qt::LeftButton);
        });
    QTest::mouseClick(info.findChild<QWidget*>(QStringLiteral("editFingerprint")), Qt::LeftButton);
    restore();
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_FALSE(answer.timedOut());
    EXPECT_FALSE(error.timedOut());
    EXPECT_EQ(told, QStringLiteral("Unable to store fingerprint"));
    EXPECT_EQ(rowText(info, InfoType::Description), QStringLiteral("walls, March"));
    EXPECT_EQ(storedDescription(m_first), QStringLiteral("walls, March"));
    EXPECT_EQ(info.fingerprint()->properties().value(InfoType::Description).toString(), QStringLiteral("walls, March"));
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

class FingerprintInfoLook : public ::testing::TestWithParam<SScreen>
{
};

} // namespace

// In a page beside other content, with a deep path and a long description: every row inside the
// window, every value whole (wrapped, not cut), the edit button's caption whole.
TEST_P(FingerprintInfoLook, RowsWrapInsideTheWindowAndNothingIsCut)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("cases/2024/March/camera of the second examiner/reference"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/NIKON D70 flat fields, five photos.fnp");
    ASSERT_TRUE(writeFingerprint(path, properties(QStringLiteral("Flat fields of the wall in the office, taken on the "
                                                                 "ninth of March at noon with the lens at 18 mm"),
                                                  QStringLiteral("18-70mm f/3.5-4.5"), 0.0421)));
    CSettings::instance()->setLastRecognizer(QFileInfo(path));
    auto window = windowtests::makeWindow(1.0, GetParam().size);
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    auto* info = new CFingerprintInfo;
    row->addSpacing(30);
    row->addWidget(info, 0, Qt::AlignTop);
    row->addSpacing(30);
    auto* beside = new QWidget;
    beside->setMinimumSize(500, 400);
    row->addWidget(beside, 0, Qt::AlignTop);
    row->addStretch();
    window->setScreen(page);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QTest::qWait(100);

    const QRect area = window->rect();
    for (QLabel* label : info->findChildren<QLabel*>()) {
        if (!label->isVisible())
            continue;
        SCOPED_TRACE(readable(label->text()).toStdString());
        const QRect shown(label->mapTo(window.get(), QPoint(0, 0)), label->size());
        EXPECT_TRUE(area.contains(shown));
        if (label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        } else {
            EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
        }
    }
    auto* edit = info->findChild<qcontrols::CRichTextButton*>(QStringLiteral("editFingerprint"));
    ASSERT_NE(edit, nullptr);
    EXPECT_GE(edit->width(), edit->minimumSizeHint().width());
    const QString shots = qEnvironmentVariable("TESSALOC_SHOTS_DIR");
    if (!shots.isEmpty()) {
        QDir().mkpath(shots);
        EXPECT_TRUE(window->grab().save(QStringLiteral("%1/fingerprint-info-%2.png").arg(shots, QLatin1String(GetParam().name))));
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, FingerprintInfoLook,
                         ::testing::Values(SScreen{QSize(1920, 1080), "1920x1080"}, SScreen{QSize(1200, 740), "1200x740"}),
                         [](const ::testing::TestParamInfo<SScreen>& info) {
                             return std::string("Screen") + std::to_string(info.param.size.width());
                         });
