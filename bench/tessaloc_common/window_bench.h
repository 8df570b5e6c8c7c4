#pragma once
// What the window benchmarks share: the GUI thread's processor time, an application that times
// every event the GUI thread handles, so that a stall the user would feel as a frozen window is
// measured where it happens, a gallery in the main window, and the start of the libraries
// around the benchmarks' run.
#include <tessaloc/gui/gallerywidget.h>
#include <tessaloc/gui/mainwindow.h>
#include <tessaloc/startup.h>

#include <qcontrols/qcontrols.h>
#include <qcontrols/stylesheetmanager.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBoxLayout>
#include <QElapsedTimer>
#include <QEvent>
#include <QString>
#include <QTemporaryDir>

#include "tessaloc_bench.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>

namespace tessaloc_bench {

inline double threadCpuMs()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Times every event the GUI thread handles at the outermost level while measuring.
class CTimedApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!m_measuring || m_depth > 0)
            return QApplication::notify(receiver, event);
        ++m_depth;
        // Taken before: a deferred deletion ends the receiver.
        const char* receiverClass = receiver->metaObject()->className();
        const int type = int(event->type());
        const double cpu = threadCpuMs();
        QElapsedTimer wall;
        wall.start();
        const bool handled = QApplication::notify(receiver, event);
        const double took = wall.nsecsElapsed() / 1e6;
        if (took > m_longestEventMs) {
            m_longestEventMs = took;
            m_longestEvent = QStringLiteral("event %1 to %2").arg(type).arg(QLatin1String(receiverClass));
        }
        m_longestEventCpuMs = std::max(m_longestEventCpuMs, threadCpuMs() - cpu);
        --m_depth;
        return handled;
    }

    void startMeasuring()
    {
        m_longestEventMs = m_longestEventCpuMs = 0;
        m_measuring = true;
    }
    void stopMeasuring() { m_measuring = false; }
    double longestEventMs() const { return m_longestEventMs; }
    double longestEventCpuMs() const { return m_longestEventCpuMs; }
    // The kind and receiver of the longest event, e.g. "event 77 to CMainWindow" (a repaint).
    QString longestEvent() const { return m_longestEvent; }

private:
    bool m_measuring = false;
    int m_depth = 0;
    double m_longestEventMs = 0;
    double m_longestEventCpuMs = 0;
    QString m_longestEvent;
};

// A gallery on a page of the main window, styled as the program styles it at 1920 x 1080; the
// page holds `above` (when given) over the gallery. The window is not shown yet.
inline CGalleryWidget* galleryInWindow(CMainWindow& window, QWidget* above = nullptr)
{
    window.setScale(1.0);
    window.setStyleSheet(qcontrols::CStyleSheetManager::instance()->styleSheet());
    window.resize(1920, 1080);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* gallery = new CGalleryWidget(page, true);
    if (above) {
        above->setParent(page);
        layout->addWidget(above);
    }
    layout->addWidget(gallery);
    window.setScreen(page);
    return gallery;
}

// Runs the benchmarks in an application on the offscreen platform, with the user's folders in a
// sandbox and the libraries started as the program starts them, the application style sheet at
// scale 1; `ready` (may be null) gets the application and the sandbox before they run.
inline int runWindowBenchmarks(int& argc, char** argv,
                               const std::function<void(CTimedApplication&, const QTemporaryDir&)>& ready)
{
    QTemporaryDir sandbox;
    useSandbox(sandbox);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    CTimedApplication app(argc, argv);
    if (ready)
        ready(app, sandbox);
    qutils::init(startup::applicationIdentity(false));
    qcontrols::init();
    qcontrols::CStyleSheetManager::instance()->setStyleSheets({}, QStringLiteral(":/Tessaloc/stylesheet.qss"), 1.0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    qcontrols::deinit();
    qutils::deinit();
    return 0;
}

} // namespace tessaloc_bench
