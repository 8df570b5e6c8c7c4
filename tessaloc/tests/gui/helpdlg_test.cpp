// The help page: the installed help shown with its placeholder filled and its links and pictures
// intact, links handed to the desktop instead of followed, and the program's own help as built.
#include "windowtestsupport.h"

#include <tessaloc/gui/helpdlg.h>

#include <qcontrols/richtextbutton.h>

#include <qutils/filenames.h>

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebElement>
#include <QWebFrame>
#include <QWebView>

using windowtests::makeWindow;
using windowtests::waitUntil;

namespace {

// Records the addresses QDesktopServices is asked to open.
class CUrlRecorder : public QObject
{
    Q_OBJECT
public:
    explicit CUrlRecorder(const QStringList& schemes) : m_schemes(schemes)
    {
        for (const QString& scheme : m_schemes)
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~CUrlRecorder() override
    {
        for (const QString& scheme : m_schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }

private:
    QStringList m_schemes;
};

// A help page on the given window, loaded; null when it did not load in time.
CHelpDlg* loadedHelp(CMainWindow* window, const QString& index)
{
    auto* help = new CHelpDlg(nullptr, index);
    window->setScreen(help);
    return waitUntil([&] { return windowtests::webPageReady(help->view()); }) ? help : nullptr;
}

} // namespace

class HelpPageIn : public ::testing::TestWithParam<const char*>
{
};

// Installed in a folder named in plain ASCII, in UTF-8 or in bytes that are not UTF-8.
TEST_P(HelpPageIn, ShowsThePageWithItsPlaceholderFilledItsLinksAndPicturesIntact)
{
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QDir dir(temporary.path() + QLatin1Char('/') + qutils::fileNameFromBytes(GetParam()));
    ASSERT_TRUE(dir.mkpath(QStringLiteral("Help/pictures")));
    QImage picture(24, 12, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(dir.filePath(QStringLiteral("Help/pictures/road.png"))));
    const QString index = dir.filePath(QStringLiteral("Help/index.html"));
    ASSERT_TRUE(testsupport::writeFile(index, QString::fromUtf8("<html><body><p id=\"footer\">\u00a9 %1 Harlune</p>"
                                                   "<a id=\"escaped\" href=\"a%2Fb.html\">escaped</a> "
                                                   "<a id=\"web\" href=\"https://help.example/x%41\">web</a>"
                                                   "<img id=\"road\" src=\"pictures/road.png\"/></body></html>")
                                     .toUtf8()));
    auto window = makeWindow(1.0);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    guitest::ModalAnswer noBox([](QWidget* modal) { modal->hide(); });
    CHelpDlg* help = loadedHelp(window.get(), index);
    ASSERT_NE(help, nullptr);
    QTest::qWait(100);

    QWebFrame* frame = help->view()->page()->mainFrame();
    EXPECT_EQ(frame->findFirstElement(QStringLiteral("#footer")).toPlainText(), QString::fromUtf8("\u00a9 2017 Harlune"));
    EXPECT_EQ(frame->findFirstElement(QStringLiteral("#escaped")).attribute(QStringLiteral("href")),
              QStringLiteral("a%2Fb.html"));
    EXPECT_EQ(frame->evaluateJavaScript(QStringLiteral("document.getElementById('road').naturalWidth")).toInt(), 24)
        << "a picture beside the page is found through the page's own folder";
    EXPECT_EQ(help->view()->settings()->userStyleSheetUrl(), QUrl(QStringLiteral("qrc:///Tessaloc/helpStyle.css")));

    CUrlRecorder desktop({QStringLiteral("https"), QStringLiteral("file")});
    const QUrl before = frame->url();
    for (const char* id : {"#web", "#escaped"}) {
        const QWebElement link = frame->findFirstElement(QString::fromLatin1(id));
        ASSERT_FALSE(link.isNull()) << id;
        QTest::mouseClick(help->view(), Qt::LeftButton, Qt::NoModifier, link.geometry().center());
    }
    EXPECT_TRUE(waitUntil([&] { return desktop.opened.size() == 2; }));
    ASSERT_EQ(desktop.opened.size(), 2);
    EXPECT_EQ(desktop.opened.at(0), QUrl(QStringLiteral("https://help.example/x%41")));
    const QString escaped = desktop.opened.at(1).toString(QUrl::FullyEncoded);
    EXPECT_EQ(escaped, QString::fromLatin1(qutils::fileUrl(dir.filePath(QStringLiteral("Help"))).toEncoded())
                           + QStringLiteral("/a%2Fb.html"))
        << "the escape, and the folder's bytes, reach the desktop as written: " << escaped.toStdString();
    EXPECT_EQ(frame->url(), before) << "the view itself does not follow a link";
    EXPECT_FALSE(noBox.acted()) << "a page that loads shows no error";
}

INSTANTIATE_TEST_SUITE_P(Folders, HelpPageIn, ::testing::Values("inst", "inst\xC3\xA9", "inst\xE9"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.index == 0 ? "Ascii" : info.index == 1 ? "Utf8" : "NotUtf8");
                         });

TEST(HelpPage, TheProgramsOwnHelpIsInstalledBesideItAndLoads)
{
    const QString index = QStringLiteral(TESSALOC_BINARY_DIR "/bin/Help/index.html");
    ASSERT_TRUE(QFileInfo::exists(index)) << "built with the program";
    auto window = makeWindow(1.0);
    window->show();
    guitest::ModalAnswer noBox([](QWidget* modal) { modal->hide(); });
    CHelpDlg* help = loadedHelp(window.get(), index);
    ASSERT_NE(help, nullptr);
    QWebFrame* frame = help->view()->page()->mainFrame();
    EXPECT_TRUE(frame->toPlainText().contains(QStringLiteral("Copyright \u00a9 2017 Harlune"))) << "placeholder filled";
    EXPECT_FALSE(frame->toPlainText().contains(QStringLiteral("%1")));
    for (const QString& heading : {QStringLiteral("Learning a fingerprint"), QStringLiteral("The report")})
        EXPECT_TRUE(frame->toPlainText().contains(heading)) << heading.toStdString();
    QTest::qWait(100);
    EXPECT_FALSE(noBox.acted());
}

#include "helpdlg_test.moc"
