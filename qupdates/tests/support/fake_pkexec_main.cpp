// A stand-in for pkexec, a program of its own as pkexec is, so that its process runs another
// executable once it hands over. It is told what to do by files in the folder it was started
// from (the folder of argv[0], where the tests put it first on PATH), or in FAKE_PKEXEC_FOLDER
// when a wrapper on PATH in its place starts it:
//   calls       each call's arguments are appended: "--call", then "[argument]" lines
//   pids        each call's process id is appended
//   ignore-term while it exists, the call ignores SIGTERM from its start
//   hold        while it exists, the call waits (the password prompt)
//   prompt-ms   the call waits that long first
//   tty-prompt  while it exists, the call then asks for a password on its terminal (/dev/tty)
//               as pkexec's own text agent does: "Password: ", echo off (which drops what was
//               typed before), one line read, echo back on; `reading` is made once it reads, the
//               line is appended to `passwords`, and an empty one (or none) ends the call with
//               127, as a failed authentication does
//   parents     "alive" or "gone" is appended: whether the parent was still there after the wait
//   run-after   seconds to wait, then the program runs in this process (execv), as pkexec runs
//               it once authorised; 127 when it cannot be run
//   fork        with run-after: the program runs in a child instead, which this process waits
//               for and ends as
//   exit-code   otherwise the call ends with it ("crash": killed by SIGKILL), after appending
//               "ended" to `ended`
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::string g_folder;

std::string path(const char* name)
{
    return g_folder + "/" + name;
}

bool exists(const char* name)
{
    struct stat st {};
    return ::stat(path(name).c_str(), &st) == 0;
}

std::string read(const char* name)
{
    std::ifstream in(path(name));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void append(const char* name, const std::string& text)
{
    std::ofstream(path(name), std::ios::app) << text;
}

void sleepMs(long ms)
{
    if (ms > 0)
        ::usleep(static_cast<useconds_t>(ms) * 1000);
}

// The text agent's prompt on the terminal; false when no password came.
bool askOnTerminal()
{
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0)
        return false;
    const char prompt[] = "Password: ";
    (void)!::write(tty, prompt, sizeof prompt - 1);
    struct termios saved {};
    const bool terminal = ::tcgetattr(tty, &saved) == 0;
    if (terminal) {
        struct termios quiet = saved;
        quiet.c_lflag &= tcflag_t(~ECHO);
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    append("reading", "");
    std::string line;
    char c = 0;
    while (::read(tty, &c, 1) == 1 && c != '\n')
        line += c;
    if (terminal)
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    (void)!::write(tty, "\n", 1);
    ::close(tty);
    append("passwords", line + "\n");
    return !line.empty();
}

} // namespace

int main(int argc, char** argv)
{
    const std::string self = argv[0];
    const size_t slash = self.rfind('/');
    const char* folder = std::getenv("FAKE_PKEXEC_FOLDER");
    g_folder = folder ? folder : slash == std::string::npos ? "." : self.substr(0, slash);

    std::string call = "--call\n";
    for (int i = 1; i < argc; ++i)
        call += "[" + std::string(argv[i]) + "]\n";
    append("calls", call);
    append("pids", std::to_string(::getpid()) + "\n");
    if (exists("ignore-term"))
        ::signal(SIGTERM, SIG_IGN);

    sleepMs(std::atol(read("prompt-ms").c_str()));
    while (exists("hold"))
        sleepMs(50);
    if (exists("tty-prompt") && !askOnTerminal())
        return 127;
    // pkexec refuses to serve a parent that has gone (adopted by init).
    const pid_t parent = ::getppid();
    append("parents", parent != 1 && ::kill(parent, 0) == 0 ? "alive\n" : "gone\n");

    if (exists("run-after")) {
        sleepMs(static_cast<long>(std::atof(read("run-after").c_str()) * 1000));
        if (argc < 2)
            return 127;
        if (exists("fork")) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::execv(argv[1], argv + 1);
                ::_exit(127);
            }
            int status = 0;
            while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 127;
        }
        ::execv(argv[1], argv + 1);
        return 127;
    }
    append("ended", "ended\n");
    const std::string code = read("exit-code");
    if (code.rfind("crash", 0) == 0)
        ::raise(SIGKILL);
    return code.empty() ? 0 : std::atoi(code.c_str());
}
