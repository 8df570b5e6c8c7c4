#pragma once
// The real program on a virtual display of its own, driven as a person with a mouse would: Xvfb
// for the screen, xdotool for clicks and keys, the debug log for the page the window shows. The
// tests of the program's window and the window's benchmarks share it; it asserts nothing itself.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>

namespace drivenwindow {

// An X server of its own, on the first free display.
class CVirtualDisplay
{
public:
    bool start(const QSize& size)
    {
        const QString server = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (server.isEmpty())
            return false;
        m_server.setProgram(server);
        // The server writes the display number it took to the given descriptor: its output.
        m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                               QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                               QStringLiteral("-nolisten"),
                               QStringLiteral("tcp")});
        m_server.start();
        if (!m_server.waitForStarted(10000))
            return false;
        QDeadlineTimer deadline(20000);
        while (!m_server.canReadLine() && !deadline.hasExpired())
            m_server.waitForReadyRead(100);
        const QByteArray number = m_server.readLine().trimmed();
        if (number.isEmpty())
            return false;
        m_display = QStringLiteral(":") + QString::fromLatin1(number);
        return true;
    }
    ~CVirtualDisplay()
    {
        m_server.terminate();
        m_server.waitForFinished(5000);
    }
    QString display() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
};

// Drives a started program on a screen without a window manager, where the window, at the fixed
// scale 1 of its settings (Options/ScaleFixed=1), stands at the top left at its design size. The
// pages are told by the log at debug level (Logging/MainAppLogLevel=5).
class CWindowDriver
{
public:
    // Where the buttons are in the window at scale 1.
    static constexpr QPoint Learn{1022, 273};
    static constexpr QPoint Analyze{1022, 367};
    static constexpr QPoint Next{1129, 670};
    // The fingerprint page's "Automatically generate PDF report".
    static constexpr QPoint AutomaticReport{149, 572};
    // A point inside the gallery of the analysis page.
    static constexpr QPoint Gallery{600, 400};

    // `environment` names the display; `logFile` is the program's main.log.
    CWindowDriver(QProcess& program, const QProcessEnvironment& environment, const QString& logFile)
        : m_program(program), m_environment(environment), m_logFile(logFile)
    {
    }

    bool xdotool(const QStringList& arguments, QByteArray* output = nullptr) const
    {
        QProcess tool;
        tool.setProcessEnvironment(m_environment);
        tool.start(QStringLiteral("xdotool"), arguments);
        if (!tool.waitForFinished(30000))
            return false;
        if (output)
            *output = tool.readAllStandardOutput();
        return tool.exitStatus() == QProcess::NormalExit;
    }
    void click(QPoint where) const
    {
        xdotool({QStringLiteral("mousemove"), QString::number(where.x()), QString::number(where.y()), QStringLiteral("click"),
                 QStringLiteral("1")});
    }
    // Turns the mouse wheel down `notches` times over the point.
    void scrollDown(QPoint where, int notches) const
    {
        xdotool({QStringLiteral("mousemove"), QString::number(where.x()), QString::number(where.y()), QStringLiteral("click"),
                 QStringLiteral("--repeat"), QString::number(notches), QStringLiteral("--delay"), QStringLiteral("20"),
                 QStringLiteral("5")});
    }
    // The program's windows on the screen: the main window and the dialogs over it; with a title,
    // only those named so.
    int windows(const QString& title = QString()) const
    {
        QStringList arguments = {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--pid"), QString::number(m_program.processId())};
        if (!title.isEmpty())
            arguments << QStringLiteral("--name") << QRegularExpression::escape(title);
        QByteArray found;
        xdotool(arguments, &found);
        return found.count('\n');
    }
    // Looks until `done` holds; false when the time runs out or the program has ended.
    bool waitWhileRunning(const std::function<bool()>& done, int timeoutMs) const
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!done()) {
            if (deadline.hasExpired() || m_program.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(100);
        }
        return true;
    }
    bool waitForWindows(const std::function<bool(int)>& wanted, int timeoutMs) const
    {
        return waitWhileRunning([&] { return wanted(windows()); }, timeoutMs);
    }
    // Next on the choose-path page until the file dialog of that title shows. While the folder is
    // listed a box stands over the page: nothing is clicked then.
    bool nextToTheFileDialog(const QString& title) const
    {
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired() && m_program.state() == QProcess::Running) {
            if (windows() == 1)
                click(Next);
            if (waitWhileRunning([&] { return windows(title) > 0; }, 2000))
                return true;
        }
        return false;
    }

    QString log() const
    {
        QFile file(m_logFile);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Waits until the log holds more than `before` lines with the text.
    bool waitForLog(const QString& text, int timeoutMs, int before = 0) const
    {
        return waitWhileRunning([&] { return log().count(text) > before; }, timeoutMs);
    }
    // The page the window shows, as the log last told it.
    QString shownPage() const
    {
        const QString text = log();
        const QString mark = QStringLiteral("Showing page ");
        const int at = text.lastIndexOf(mark);
        if (at < 0)
            return QString();
        const int start = at + mark.size();
        return text.mid(start, text.indexOf(QLatin1Char('\n'), start) - start);
    }
    bool waitForPage(const QString& page, int timeoutMs) const
    {
        return waitWhileRunning([&] { return shownPage() == page; }, timeoutMs);
    }

    // Intro page, Analyze, Next, the fingerprint the file dialog offers, Next: the analysis runs.
    // With a report destination the fingerprint page's automatic report is ticked first and the
    // destination typed into the dialog that Next then opens. What went wrong, or an empty text.
    QString startAnalysis(const QString& reportDestination = QString()) const
    {
        // The log goes on from an earlier start.
        const QString started = QStringLiteral("Analysis of ");
        const int before = log().count(started);
        click(Analyze);
        if (!nextToTheFileDialog(QStringLiteral("Select fingerprint file")))
            return QStringLiteral("no fingerprint file dialog\n") + QString::fromLocal8Bit(m_program.readAllStandardError());
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        if (!waitForWindows([](int n) { return n == 1; }, 30000))
            return QStringLiteral("the fingerprint file dialog stayed");
        // A busy machine may show the fingerprint's page long after the file dialog has gone; a
        // click on Next is repeated only while that page shows: on the next one Cancel is there.
        const QString fingerprintPage = QStringLiteral("CFingerprintInfoScr");
        if (!waitForPage(fingerprintPage, 60000))
            return QStringLiteral("no fingerprint page\n") + log();
        if (!reportDestination.isEmpty()) {
            click(AutomaticReport);
            const QString title = QStringLiteral("Choose destination for report");
            QDeadlineTimer deadline(60000);
            while (windows(title) == 0 && !deadline.hasExpired() && m_program.state() == QProcess::Running) {
                if (windows() == 1)
                    click(Next);
                waitWhileRunning([&] { return windows(title) > 0; }, 2000);
            }
            if (windows(title) == 0)
                return QStringLiteral("no report destination dialog");
            xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
            xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), reportDestination});
            xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            waitForPage(QStringLiteral("CAnalyzeDlg"), 30000);
        }
        QDeadlineTimer deadline(60000);
        while (shownPage() == fingerprintPage && !deadline.hasExpired()) {
            click(Next);
            waitForPage(QStringLiteral("CAnalyzeDlg"), 5000);
        }
        if (shownPage() != QLatin1String("CAnalyzeDlg"))
            return QStringLiteral("the analysis page did not show\n") + log();
        if (!waitForLog(started, 60000, before))
            return QStringLiteral("the analysis did not start\n") + log();
        return QString();
    }

private:
    QProcess& m_program;
    const QProcessEnvironment m_environment;
    const QString m_logFile;
};

} // namespace drivenwindow
