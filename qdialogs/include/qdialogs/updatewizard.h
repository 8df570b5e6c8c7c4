#pragma once
// The update wizard: offers the newer version that the update engine found, downloads its
// installer under a progress dialog, starts it with administrator rights and, once that is
// authorised, closes the program's window, or tells the user why the update failed.
#include <QCoreApplication>

class QWidget;

namespace qdialogs {

class CUpdateWizard
{
    Q_DECLARE_TR_FUNCTIONS(CUpdateWizard)
public:
    // Runs the whole flow on the GUI thread and returns when it has ended; every dialog is modal
    // over `parent` (the intro page). Shows nothing unless the engine knows of a newer version.
    // The installer is downloaded into a private folder of its own, which is removed again
    // before this returns unless the installer was started; then the process that waits for
    // pkexec removes it after pkexec has ended. A cancelled download starts nothing and shows
    // nothing. The installer starts only after the user's OK on "Download completed" (or at once
    // with silent parameters); a request to end the program (its window closes and every event
    // loop ends) before then gives the update up. Once pkexec runs, a waiting box stays until
    // the installer runs (not merely something other than pkexec: a wrapper in its place) and has
    // lived past its start (or ended well); then parent's window (the main window, for a page
    // shown in it) is closed, as its close button would close it. A refusal (126, 127), an
    // installer that fails at once or a process that waited for pkexec and died is told as an
    // installer that could not be run, with a line naming the cause. A request to end while
    // pkexec asks (Ctrl+C in the terminal reaches pkexec too) stops it, and the download has gone
    // when this returns. A declined question and every outcome is one line of the log, whatever
    // its level.
    static void run(QWidget* parent);
};

} // namespace qdialogs
