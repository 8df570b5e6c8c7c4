// The update's installer start through the real program, as a user goes through it: the window on
// a virtual display, Update, Yes, the download from a local HTTPS update server, OK after
// "Download completed". The update server's name leads to the loopback address and the test's
// certificate authority is trusted only inside private mount and network namespaces, so this
// needs root, unshare, xvfb-run, xdotool, python3 and openssl; it skips without them. A stand-in
// pkexec first on PATH takes a moment for its password prompt, then runs the installer or
// refuses.
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

namespace {

// Runs inside the namespaces: the host name and the authority, the server on port 443, then the
// program under a virtual display, driven by drive.sh.
const char kScenario[] = R"SH(
set -e
D=$1
ip link set lo up
mount --bind "$D/hosts" /etc/hosts
mount --bind "$D/bundle.crt" /etc/ssl/certs/ca-certificates.crt
python3 "$D/server.py" "$D" 2>"$D/server.err" &
server=$!
for i in $(seq 100); do [ -e "$D/server.ready" ] && break; sleep 0.1; done
export PATH="$D/bin:$PATH"
xvfb-run -a -s "-screen 0 1600x1000x24" sh "$D/drive.sh" "$D" || true
kill $server
)SH";

// The window's Update button and the dialogs' buttons sit at fixed places on this screen size.
const char kDrive[] = R"SH(
D=$1
event() { echo "$*" >> "$D/events"; }
waitFor() { # <condition> <tenths of a second>
  i=0; while [ $i -lt $2 ]; do eval "$1" && return 0; sleep 0.1; i=$((i+1)); done; return 1
}
"$PROGRAM" > "$D/program.out" 2>&1 &
pid=$!
# The check at start-up asks the server; the button is enabled once the answer is read.
waitFor 'grep -q update7 "$D/requests.log" 2>/dev/null' 300 || { event no-check; cat "$D/program.out" >&2; kill $pid; exit 1; }
# The button may not take the click yet on a busy machine: click until the question is over the
# window, moving the pointer off the button so that no tooltip counts as a window.
i=0
until [ $(xdotool search --onlyvisible --pid $pid 2>/dev/null | wc -l) -ge 2 ]; do
  [ $i -ge 60 ] && { event no-question; kill $pid; exit 1; }
  xdotool mousemove 1090 566 click 1 mousemove 5 995
  sleep 1; i=$((i+1))
done
sleep 1
[ -n "$SHOTS" ] && "$XCLIENT" grab "$SHOTS/update-question.png"
xdotool key alt+y
waitFor '[ $(grep -c UpdateTessaloc "$D/requests.log") -ge 1 ]' 300 || { event no-download; kill $pid; exit 1; }
sleep 2
[ -n "$SHOTS" ] && "$XCLIENT" grab "$SHOTS/update-download-completed.png"
event ok-pressed
xdotool key Return
sleep 0.5
[ -n "$SHOTS" ] && "$XCLIENT" grab "$SHOTS/update-waiting.png"
# Settled: the program has ended, or it has logged that the installer did not run.
waitFor '! kill -0 $pid 2>/dev/null || grep -q "did not run" "$MAINLOG" 2>/dev/null' 300
if ! kill -0 $pid 2>/dev/null; then
  event program-ended
else
  sleep 1
  event program-runs
  # The main window and the message over it.
  event "windows $(xdotool search --onlyvisible --pid $pid | wc -l)"
  [ -n "$SHOTS" ] && "$XCLIENT" grab "$SHOTS/update-refused.png"
  xdotool key Return
  sleep 1
  event "windows $(xdotool search --onlyvisible --pid $pid | wc -l)"
  kill -TERM $pid
  waitFor '! kill -0 $pid 2>/dev/null' 300 || kill -KILL $pid
fi
# What the installer leaves, seen from outside the program.
waitFor '[ -e "$D/installed" ]' 100 && event installed
)SH";

const char kServer[] = R"PY(
import os, ssl, sys
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler
D = sys.argv[1]
class H(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a):
        pass
    def do_GET(self):
        p = self.path.split("?")[0]
        name = "update.xml" if p == "/asp/update7.asp" else os.path.basename(p)
        try:
            body, code = open(os.path.join(D, "www", name), "rb").read(), 200
        except OSError:
            body, code = b"no", 404
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        with open(os.path.join(D, "requests.log"), "a") as log:
            log.write(self.path + "\n")
s = ThreadingHTTPServer(("127.0.0.1", 443), H)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(os.path.join(D, "server.pem"), os.path.join(D, "server.key"))
s.socket = ctx.wrap_socket(s.socket, server_side=True)
open(os.path.join(D, "server.ready"), "w").close()
s.serve_forever()
)PY";

bool writeText(const QString& path, const QByteArray& text, bool executable = false)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    file.close();
    return !executable || file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeUser);
}

QByteArray readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool run(const QString& program, const QStringList& arguments, const QString& folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

class UpdateThroughTheProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "private mount and network namespaces need root";
        for (const char* tool : {"unshare", "xvfb-run", "xdotool", "python3", "openssl", "ip"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()
                && QStandardPaths::findExecutable(QLatin1String(tool), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                       .isEmpty())
                GTEST_SKIP() << tool << " is needed to drive the program against a local update server";
        }
        ASSERT_TRUE(m_dir.isValid());
        const QString d = m_dir.path();
        ASSERT_TRUE(QDir().mkpath(d + QStringLiteral("/www")));
        ASSERT_TRUE(QDir().mkpath(d + QStringLiteral("/bin")));
        // A certificate authority of the test's own, and the server's certificate from it.
        const QString openssl = QStringLiteral("openssl");
        ASSERT_TRUE(run(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
                                  "-days", "2", "-subj", "/CN=Update Test Authority"}, d));
        ASSERT_TRUE(run(openssl, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
                                  "-subj", "/CN=updates.harlune.example"}, d));
        ASSERT_TRUE(writeText(d + QStringLiteral("/ext.cnf"), "subjectAltName=DNS:updates.harlune.example\n"));
        ASSERT_TRUE(run(openssl, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                                  "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf"}, d));
        ASSERT_TRUE(writeText(d + QStringLiteral("/bundle.crt"),
                              readText(QStringLiteral("/etc/ssl/certs/ca-certificates.crt")) + readText(d + QStringLiteral("/ca.pem"))));
        ASSERT_TRUE(writeText(d + QStringLiteral("/hosts"), "127.0.0.1 localhost updates.harlune.example\n"));
        ASSERT_TRUE(writeText(d + QStringLiteral("/server.py"), kServer));
        ASSERT_TRUE(writeText(d + QStringLiteral("/drive.sh"), kDrive));
        ASSERT_TRUE(writeText(d + QStringLiteral("/scenario.sh"), kScenario));

        // The installer leaves its marker after a moment, as a real one takes a while.
        const QByteArray installer = QStringLiteral("#!/bin/sh\nsleep 1\n[ -r \"$0\" ] && echo \"installed by $(id -u)\" > '%1/installed'\n")
                                         .arg(d)
                                         .toUtf8();
        ASSERT_TRUE(writeText(d + QStringLiteral("/www/UpdateTessaloc.run"), installer));
        ASSERT_TRUE(writeText(d + QStringLiteral("/www/update.xml"),
                              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FENWOLD version=\"7.0\">\n"
                              "  <PROGRAM version=\"99.0.0.0\" size=\""
                                  + QByteArray::number(installer.size())
                                  + "\">https://updates.harlune.example/files/UpdateTessaloc.run</PROGRAM>\n</FENWOLD>\n"));
    }

    // The stand-in for pkexec: its password prompt takes a moment, then it runs the program in
    // its own place, as pkexec does, or refuses with `refusal`.
    void setPkexec(int refusal)
    {
        const QByteArray body = refusal ? "sleep 1\nexit " + QByteArray::number(refusal) + "\n"
                                        : QByteArray("sleep 1.5\nexec \"$@\"\n");
        ASSERT_TRUE(writeText(m_dir.filePath(QStringLiteral("bin/pkexec")),
                              "#!/bin/sh\necho \"$@\" >> '" + QFile::encodeName(m_dir.path()) + "/pkexec.calls'\n" + body,
                              true));
    }

    // Runs the whole scenario; false when it did not end in time.
    bool runScenario()
    {
        // xvfb-run -a picks its display by a check that two runs at once can both pass, and ctest
        // runs tests side by side: scenarios of every test process take turns.
        QLockFile turn(QStringLiteral("/tmp/tessaloc-tests-update-scenario.lock"));
        turn.setStaleLockTime(0);
        if (!turn.tryLock(600000))
            return false;
        QProcess scenario;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The tests run offscreen; the program must draw on the virtual display to be clicked.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // The X keyboard library hands strndup counted texts without an end, which strict string
        // checks take for an over-read in a library that is not ours.
        if (environment.contains(QStringLiteral("ASAN_OPTIONS")))
            environment.insert(QStringLiteral("ASAN_OPTIONS"),
                               environment.value(QStringLiteral("ASAN_OPTIONS"))
                                   .replace(QStringLiteral("strict_string_checks=1"), QStringLiteral("strict_string_checks=0")));
        environment.insert(QStringLiteral("PROGRAM"), QStringLiteral(TESSALOC_PROGRAM));
        environment.insert(QStringLiteral("XCLIENT"), QStringLiteral(TESSALOC_XCLIENT_PROGRAM));
        environment.insert(QStringLiteral("SHOTS"), qEnvironmentVariable("TESSALOC_SHOTS_DIR"));
        environment.insert(QStringLiteral("MAINLOG"), mainLogPath());
        environment.insert(QStringLiteral("PATH"), environment.value(QStringLiteral("PATH")) + QStringLiteral(":/usr/sbin:/sbin"));
        scenario.setProcessEnvironment(environment);
        scenario.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        scenario.start(QStringLiteral("unshare"), {QStringLiteral("-mn"), QStringLiteral("--fork"), QStringLiteral("sh"),
                                                   m_dir.filePath(QStringLiteral("scenario.sh")), m_dir.path()});
        return scenario.waitForFinished(180000);
    }

    QStringList events() const
    {
        return QString::fromUtf8(readText(m_dir.filePath(QStringLiteral("events")))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QString downloadFolderOfTheCall() const
    {
        const QString call = QString::fromUtf8(readText(m_dir.filePath(QStringLiteral("pkexec.calls")))).trimmed();
        return QFileInfo(call.section(QLatin1Char(' '), 0, 0)).absolutePath();
    }
    static QString mainLogPath()
    {
        return QDir(testsupport::sandboxRoot()).filePath(QStringLiteral("data/Tessaloc/Logs/main.log"));
    }
    static QString mainLog() { return QString::fromUtf8(readText(mainLogPath())); }

    QTemporaryDir m_dir;
};

// OK after "Download completed": the window closes once pkexec has handed over, the program ends,
// and the installer still finds its file; its folder goes once it has ended.
TEST_F(UpdateThroughTheProgram, InstallerRunsAfterTheProgramHasEnded)
{
    setPkexec(0);
    ASSERT_TRUE(runScenario());
    EXPECT_EQ(events(), (QStringList{QStringLiteral("ok-pressed"), QStringLiteral("program-ended"), QStringLiteral("installed")}));
    EXPECT_EQ(readText(m_dir.filePath(QStringLiteral("installed"))), QByteArray("installed by 0\n"));
    const QString folder = downloadFolderOfTheCall();
    ASSERT_FALSE(folder.isEmpty());
    QElapsedTimer timer;
    timer.start();
    while (QFileInfo::exists(folder) && timer.elapsed() < 10000)
        QThread::msleep(50);
    EXPECT_FALSE(QFileInfo::exists(folder)) << "removed after the installer ended";
    EXPECT_TRUE(mainLog().contains(QLatin1String("pkexec has handed over"))) << mainLog().toStdString();
}

// pkexec refuses: the window stays and says so, and the installer's folder goes.
TEST_F(UpdateThroughTheProgram, RefusalIsToldAndTheWindowStays)
{
    setPkexec(126);
    ASSERT_TRUE(runScenario());
    // The message over the window, then the window alone once it is answered.
    EXPECT_EQ(events(), (QStringList{QStringLiteral("ok-pressed"), QStringLiteral("program-runs"),
                                     QStringLiteral("windows 2"), QStringLiteral("windows 1")}));
    const QString folder = downloadFolderOfTheCall();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(mainLog().contains(QLatin1String("ended with code 126"))) << mainLog().toStdString();
}

} // namespace
