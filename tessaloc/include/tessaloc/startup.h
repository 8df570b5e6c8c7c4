#pragma once
// The program's entry: who it is, which mode a command line selects, integration mode, and the
// pieces of the graphical start that need no window: the single-instance check and the UI scale.
#include <qutils/appinfo.h>

#include <QCoreApplication>
#include <QSize>
#include <QString>

#include <memory>
#include <string>

namespace platform {
class InstanceLock;
}

// Keeps a second graphical instance of the same user from starting. Made before any library is
// started or any log file touched; the lock it takes is held until the guard is destroyed (or
// the process ends, however it ends). Integration mode makes none.
class CSingleInstanceGuard
{
    Q_DECLARE_TR_FUNCTIONS(CSingleInstanceGuard)
public:
    explicit CSingleInstanceGuard(const qutils::SInitParams& identity);
    ~CSingleInstanceGuard();
    CSingleInstanceGuard(const CSingleInstanceGuard&) = delete;
    CSingleInstanceGuard& operator=(const CSingleInstanceGuard&) = delete;

    // True when this process is the only instance. A lock that cannot be taken safely counts as
    // another instance: starting twice is worse than not starting.
    bool isOnlyInstance() const;
    // The refusal shown to a second start, with the display name filled in.
    QString refusalText() const;
    static QString refusalTitle();
    // Why the check could not be made (an unsafe or unusable lock folder or file); empty when
    // the lock was taken or another instance holds it.
    QString problem() const;
    // What a refused start tells the user: the problem when there is one, else the refusal.
    QString reason() const;
    // The lock file.
    QString lockPath() const;

private:
    std::unique_ptr<platform::InstanceLock> m_lock;
    QString m_displayName;
};

namespace startup {

// The identity record handed to the utility layer; integration mode differs only by its mutex
// name.
qutils::SInitParams applicationIdentity(bool integration);
// True for exactly one argument, "/integration" (case-sensitive).
bool isIntegrationMode(int argc, char** argv);

// What a command line asks for. Read before any window or library exists, so that a command
// line the program does not know ends it without needing a display.
struct SCommandLine
{
    enum Mode { Window, Integration, Help, Invalid };
    Mode mode = Window;
    // Why an invalid command line is refused: one line, without the program's name.
    std::string problem;
};
// No argument or only "--updates:local": the window; "/integration" alone: integration mode;
// "--help" anywhere: the usage; anything else is invalid.
SCommandLine readCommandLine(int argc, char** argv);
// The usage text of "--help", also shown after an invalid command line.
const char* usageText();

// True when the window is shown on a virtual display that the start script made for this run
// (TESSALOC_VIRTUAL_DISPLAY=1): nobody may be looking at it yet, so nothing may wait there for
// an answer.
bool isUnwatchedDisplay();
// Keeps the engine's working blocks (the crops and their residuals, under 4 MB each) in the heap
// once freed, so that analyzer workers reuse them instead of faulting in fresh pages for every
// photo; larger ones go back at once. Call once, first thing.
void tuneMemoryForAnalysis();
// Integration mode from start to end, on the calling thread; the process's exit code.
int runIntegrationProgram();
// The graphical start's line in the debug log, "----- Application <name> <version> has started
// -----", written whatever the configured level unless logging is off (level 0); the level is
// the configured one again afterwards.
void writeStartLine();

// The lock file that stands for a single-instance mutex name: its last component, with ".mtx"
// turned into ".lock" and any character unsafe in a file name replaced
// ("Global\HarluneTessaloc.mtx" -> "HarluneTessaloc.lock").
QString instanceLockFileName(const QString& mutexName);

// The design size of the main window; the UI scale never lets it outgrow the usable screen.
constexpr int DesignWidth = 1200;
constexpr int DesignHeight = 740;

// The UI scale factor. A fixed scale (scaleFixed > 0) wins; otherwise scaleFactor x logicalDpi /
// 96. Either way it is capped so that the design size, scaled, fits the usable screen area
// (the primary screen's available geometry). A fixed scale of 0 or below, or a factor of 0 or
// below, counts as unset (a zero or negative scale would make the interface vanish); so does a
// value that is not a finite number. A screen size that is not positive imposes no cap.
double uiScale(double scaleFixed, double scaleFactor, double logicalDpi, const QSize& usableScreen);
// The main window's minimum size at a scale: the design size scaled, truncated to whole pixels.
QSize minimumWindowSize(double scale);
// uiScale from the settings "Options/ScaleFixed" (default 0) and "Options/ScaleFactor"
// (default 1) and the primary screen's available area less a typical window frame. Needs the
// application object of the graphical mode.
double uiScaleForPrimaryScreen();

} // namespace startup
