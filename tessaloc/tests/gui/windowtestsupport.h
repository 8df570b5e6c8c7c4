#pragma once
// Helpers of the window tests: a main window styled the way the program styles it, pictures to
// fill a gallery with, the shared photos, waiting with a time-out, and what the look tests check
// and save.
#include "analysisresult.h"
#include "enginerecord.h"
#include "guitest.h"

#include <tessaloc/fingerprint.h>
#include <tessaloc/gui/mainwindow.h>

#include <qcontrols/scaledstyle.h>
#include <qcontrols/stylesheetmanager.h>

#include <qutils/picturedecode.h>

#include <gtest/gtest.h>

#include <QColor>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QPair>
#include <QRect>
#include <QSize>
#include <QTemporaryDir>
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

#include <functional>
#include <memory>
#include <ostream>

inline void PrintTo(const QSize& size, std::ostream* out)
{
    *out << size.width() << " x " << size.height();
}

inline void PrintTo(const QRect& rect, std::ostream* out)
{
    *out << rect.x() << "," << rect.y() << " " << rect.width() << " x " << rect.height();
}

namespace windowtests {

// The compiled application style sheet at that scale, with the layouts' spacing at that scale
// as main sets it.
inline QString styleSheet(double scale)
{
    qcontrols::setApplicationStyleScale(scale);
    qcontrols::CStyleSheetManager::instance()->setStyleSheets({}, QStringLiteral(":/Tessaloc/stylesheet.qss"), scale);
    return qcontrols::CStyleSheetManager::instance()->styleSheet();
}

// The main window as main sets it up: scale and style sheet, shown at the given size.
inline std::unique_ptr<CMainWindow> makeWindow(double scale, QSize size = QSize())
{
    auto window = std::make_unique<CMainWindow>();
    window->setScale(scale);
    window->setStyleSheet(styleSheet(scale));
    if (!size.isValid())
        size = QSize(qRound(1200 * scale), qRound(740 * scale));
    window->setMinimumSize(size);
    window->resize(size);
    return window;
}

// Makes the main window show a plain label named "introStandIn" where it would show the intro
// page, so that a test of another page sees the program go home without building the intro
// page; CMainWindow::setIntroPageFactory(nullptr) ends it.
inline void standInForIntroPage()
{
    CMainWindow::setIntroPageFactory([](CMainWindow* window) {
        auto* intro = new QLabel(QStringLiteral("intro"), window);
        intro->setObjectName(QStringLiteral("introStandIn"));
        return intro;
    });
}

// The main window at scale 1, shown, with the intro page stood in for (see above); the caller
// waits for it to be exposed and sets the intro page factory back to null when done.
inline std::unique_ptr<CMainWindow> shownWindowWithIntroStandIn()
{
    auto window = makeWindow(1.0);
    standInForIntroPage();
    window->show();
    return window;
}

// A plain window styled as the program's main window at the test's scale, for dialogs to show
// over.
class StyledWindowTest : public ::testing::TestWithParam<double>
{
protected:
    void SetUp() override
    {
        m_window.setStyleSheet(styleSheet(scale()));
        m_window.setObjectName(QStringLiteral("mainWindow"));
        m_window.resize(qRound(1200 * scale()), qRound(740 * scale()));
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }
    void TearDown() override { qcontrols::CStyleSheetManager::release(); }

    double scale() const { return GetParam(); }
    // The name of a picture of `name` at this scale.
    QString shot(const char* name) const
    {
        return QStringLiteral("%1-scale-%2").arg(QLatin1String(name), QString::number(scale(), 'f', 1));
    }

    QWidget m_window;
};

// Where `widget` lies inside `ancestor`.
inline QRect areaIn(const QWidget* widget, const QWidget* ancestor)
{
    return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

// No two of the named areas overlap.
inline void expectApart(const QList<QPair<QString, QRect>>& parts)
{
    for (int i = 0; i < parts.size(); ++i)
        for (int j = i + 1; j < parts.size(); ++j)
            EXPECT_FALSE(parts.at(i).second.intersects(parts.at(j).second))
                << parts.at(i).first.toStdString() << " and " << parts.at(j).first.toStdString() << " overlap";
}

// With TESSALOC_SHOTS_DIR set, saves the widget's picture there as <name>.png to look at.
inline void saveShot(QWidget* widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("TESSALOC_SHOTS_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    EXPECT_TRUE(widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// Processes events until the condition holds; false when the time ran out.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = guitest::WaitLimitMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

// Whether a web view has finished loading a page with some text. A view may finish a page whose
// parts are cached while the page is being set, before anyone can listen for it.
inline bool webPageReady(QWebView* view)
{
    QWebFrame* frame = view->page()->mainFrame();
    return frame->evaluateJavaScript(QStringLiteral("document.readyState")).toString() == QLatin1String("complete")
        && !frame->toPlainText().trimmed().isEmpty();
}

// `count` small pictures in a fresh folder, each a different colour.
inline QFileInfoList makePictures(const QTemporaryDir& dir, int count, QSize size = QSize(60, 40))
{
    QFileInfoList files;
    for (int i = 0; i < count; ++i) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((i * 37) % 360, 160, 200));
        const QString path = dir.filePath(QStringLiteral("picture%1.png").arg(i, 3, 10, QLatin1Char('0')));
        if (!image.save(path))
            return QFileInfoList();
        files << QFileInfo(path);
    }
    return files;
}

// The photos of <data>/dresden/<folder> in name order; empty unless there are `count`.
inline QFileInfoList sharedPhotos(const QString& folder, int count)
{
    const QDir dir(QStringLiteral(TESSALOC_TEST_DATA_DIR "/dresden/") + folder);
    const QFileInfoList photos = dir.entryInfoList({QStringLiteral("*.JPG")}, QDir::Files, QDir::Name);
    return photos.size() == count ? photos : QFileInfoList();
}

// The fingerprint file learned once per test program from the first five flat fields of device 0;
// empty when the photos are absent or learning failed.
inline QString learnedFingerprintFile()
{
    static const QString file = [] {
        const QDir dir(QStringLiteral(TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg"));
        const QFileInfoList photos = dir.entryInfoList({QStringLiteral("Nikon_D70_0_*.JPG")}, QDir::Files, QDir::Name);
        if (photos.size() != 10)
            return QString();
        const QString path = guitest::sandboxRoot() + QStringLiteral("/device0.fnp");
        return CFingerprint::create(photos.mid(0, 5), QFileInfo(path), nullptr) == Error::Success ? path : QString();
    }();
    return file;
}

// A fingerprint file as the program writes it, with a record learned from a synthetic photo of
// the properties' size: enough for every page that only shows or loads it.
inline bool writeFakeFingerprint(const QString& path, const QString& description)
{
    const QByteArray record = testsupport::engineRecord(3008, 2000);
    return !record.isEmpty()
        && CFingerprint::save(testsupport::d70Properties(0.05, description), QFileInfo(path),
                              testsupport::descriptorOf(record));
}

// What a person reads of a rich text.
inline QString plainText(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

// A label's text as it reads, without the invisible break opportunities.
inline QString readable(QString text)
{
    return text.remove(QChar(0x200B));
}

// Holds every picture decode of the process while it lives: an analysis stays under way, its
// photos waiting for memory, until the hold is released.
class CDecodeHold
{
public:
    CDecodeHold() : m_budget(qutils::CMemoryBudget::pictureDecodes()) {}
    ~CDecodeHold() { release(); }
    CDecodeHold(const CDecodeHold&) = delete;
    CDecodeHold& operator=(const CDecodeHold&) = delete;

    // Takes the whole budget; learning, which decodes within it too, must be done before.
    void hold() { m_held = m_held || m_budget.acquire(m_budget.capacity()); }
    bool held() const { return m_held; }
    void release()
    {
        if (m_held)
            m_budget.release(m_budget.capacity());
        m_held = false;
    }

private:
    qutils::CMemoryBudget& m_budget;
    bool m_held = false;
};

// Answers the first modal widget that `matches` accepts, whatever shows before it (see
// guitest::ModalAnswer).
class ModalWhen : public guitest::ModalAnswer
{
public:
    ModalWhen(std::function<bool(QWidget*)> matches, std::function<void(QWidget*)> act,
              int timeoutMs = guitest::WaitLimitMs)
        : ModalAnswer(std::move(matches), std::move(act), timeoutMs)
    {
    }
};

} // namespace windowtests
