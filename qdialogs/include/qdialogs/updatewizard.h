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
    // nothing. Once pkexec runs, a waiting box stays until it has handed over to the installer
    // (or the installer ended well); then parent's window (the main window, for a page shown in
    // it) is closed, as its close button would close it. A refusal (126, 127) or an installer
    // that fails at once is told as an installer that could not be run, and the window stays.
    static void run(QWidget* parent);
};

} // namespace qdialogs
