// Entry of Tessaloc. "/integration" as the only argument serves another program on standard
// input and output without a window.
#include <tessaloc/scratchfolders.h>
#include <tessaloc/startup.h>

#include <QDir>

#include <cstdio>

int main(int argc, char** argv)
{
    startup::tuneMemoryForAnalysis();
    // What a learner killed midway left behind.
    scratch::removeAbandonedRecordFolders(QDir::tempPath());
    if (startup::isIntegrationMode(argc, argv))
        return startup::runIntegrationProgram();
    std::fputs("Tessaloc: this build has no graphical interface; start it with the single argument /integration.\n",
               stderr);
    return 1;
}
