// Test support: settings writers that die, and one that holds the settings lock.
//   tessaloc_settings_writer kill <rounds> <seed>
//     Each round forks a child that writes the program's settings without pause, kills it with
//     SIGKILL after a random delay and then times one settings write of its own. Prints
//     "rounds <n> slowest-ms <ms> failed <writes that failed> locks-left <kills that left the
//     lock file> empty-locks-left <of them, empty ones>".
//   tessaloc_settings_writer hold <ms>
//     Takes the settings file's lock as a writer does, prints "held", keeps it <ms>, lets it go.
// The process stays single-threaded, so that forking it is safe.
#include <qutils/appsettings.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using qutils::CAppSettings;

int killRounds(int rounds, unsigned seed)
{
    const QByteArray lockFile = QFile::encodeName(CAppSettings::settingsFilePath() + QStringLiteral(".lock"));
    std::mt19937 random(seed);
    // The longest delay spans several writes, so kills land anywhere inside one.
    std::uniform_int_distribution<int> delayUs(0, 8000);
    qint64 slowestMs = 0;
    int failed = 0, locksLeft = 0, emptyLocksLeft = 0;
    for (int round = 0; round < rounds; ++round) {
        // The child says when its first write is done: a slow start (a sanitizer, a loaded
        // machine) would otherwise take the whole delay, and the kill would land before any write.
        int started[2];
        if (::pipe(started) != 0)
            return 2;
        const pid_t child = ::fork();
        if (child < 0)
            return 2;
        if (child == 0) {
            ::close(started[0]);
            CAppSettings::setInt(QStringLiteral("Crash/Counter"), 0);
            const char ready = 1;
            if (::write(started[1], &ready, 1) != 1)
                ::_exit(2);
            for (int i = 1;; ++i)
                CAppSettings::setInt(QStringLiteral("Crash/Counter"), i);
        }
        ::close(started[1]);
        char ready = 0;
        const bool childWrote = ::read(started[0], &ready, 1) == 1;
        ::close(started[0]);
        if (childWrote)
            ::usleep(useconds_t(delayUs(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        struct stat lock = {};
        if (::stat(lockFile.constData(), &lock) == 0) {
            ++locksLeft;
            if (lock.st_size == 0)
                ++emptyLocksLeft;
        }
        QElapsedTimer timer;
        timer.start();
        if (!CAppSettings::setInt(QStringLiteral("Crash/After"), round))
            ++failed;
        slowestMs = std::max(slowestMs, timer.elapsed());
    }
    std::printf("rounds %d slowest-ms %lld failed %d locks-left %d empty-locks-left %d\n", rounds,
                static_cast<long long>(slowestMs), failed, locksLeft, emptyLocksLeft);
    return 0;
}

int holdLock(int ms)
{
    QLockFile lock(CAppSettings::settingsFilePath() + QStringLiteral(".lock"));
    if (!lock.lock())
        return 2;
    std::printf("held\n");
    std::fflush(stdout);
    QThread::msleep(static_cast<unsigned long>(ms));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "kill" && argc == 4)
        return killRounds(std::atoi(argv[2]), static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)));
    if (mode == "hold" && argc == 3)
        return holdLock(std::atoi(argv[2]));
    std::fputs("usage: tessaloc_settings_writer kill <rounds> <seed> | hold <ms>\n", stderr);
    return 2;
}
