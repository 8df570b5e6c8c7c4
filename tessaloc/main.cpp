// Entry of Tessaloc. "/integration" as the only argument serves another program on standard
// input and output without a window; any other command line starts the window.
#include <tessaloc/gui/graphicalstartup.h>
#include <tessaloc/scratchfolders.h>
#include <tessaloc/startup.h>

#include <QDir>

int main(int argc, char** argv)
{
    startup::tuneMemoryForAnalysis();
    // What a learner killed midway left behind.
    scratch::removeAbandonedRecordFolders(QDir::tempPath());
    if (startup::isIntegrationMode(argc, argv))
        return startup::runIntegrationProgram();
    return runGraphicalProgram(argc, argv);
}
