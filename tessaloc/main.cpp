// Entry of Tessaloc. "/integration" as the only argument serves another program on standard
// input and output without a window; no argument (or only "--updates:local") starts the window;
// "--help" prints the usage and anything else is refused with it.
#include <tessaloc/gui/graphicalstartup.h>
#include <tessaloc/startup.h>

#include <qutils/filenames.h>


#include <cstdio>

int main(int argc, char** argv)
{
    // Every file name below, the temporary folder's included, keeps the bytes that name it.
    qutils::installFileNameCodec();
    const startup::SCommandLine commandLine = startup::readCommandLine(argc, argv);
    if (commandLine.mode == startup::SCommandLine::Help) {
        std::fputs(startup::usageText(), stdout);
        return 0;
    }
    if (commandLine.mode == startup::SCommandLine::Invalid) {
        std::fprintf(stderr, "Tessaloc: %s\n\n%s", commandLine.problem.c_str(), startup::usageText());
        return 2;
    }

    startup::tuneMemoryForAnalysis();
    if (commandLine.mode == startup::SCommandLine::Integration)
        return startup::runIntegrationProgram();
    return runGraphicalProgram(argc, argv);
}
