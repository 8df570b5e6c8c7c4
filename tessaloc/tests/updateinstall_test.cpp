// The update's installer start through the real program, as a user goes through it: the window on
// a virtual display, Update, Yes, the download from a local HTTPS update server, then OK after
// "Download completed", or a request to end instead. The update server's name leads to the
// loopback address and the test's certificate authority is trusted only inside private mount and
// network namespaces, so this needs root, unshare, xvfb-run, xdotool, python3 and openssl; it
// skips without them. A stand-in pkexec (a program of its own, as pkexec is) first on PATH takes a
// moment for its password prompt, then runs the installer in its own process or refuses. The
// installer, as real ones do, waits for the program to end.
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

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
# A disk too small for the installer, where the downloads go.
[ -n "$SMALL_CACHE" ] && mount -t tmpfs -o size=16k tmpfs "$XDG_CACHE_HOME"
python3 "$D/server.py" "$D" 2>"$D/server.err" &
server=$!
for i in $(seq 100); do [ -e "$D/server.ready" ] && break; sleep 0.1; done
export PATH="$D/bin:$PATH"
xvfb-run -a -s "-screen 0 1600x1000x24" sh "$D/drive.sh" "$D" || true
kill $server
)SH";

// The window's Update button sits at a fixed place on this screen size. ACTION says what follows
// the question: "no" (the update is declined); or, after Yes, what follows "Download completed":
// "ok" (Return), "look" (nothing: the dialog is an error), or the name of a signal sent to the
// program. AFTER_OK "kill-keeper" kills the process that waits for pkexec while pkexec asks;
// "interrupt" sends SIGINT to the program's process group then, as Ctrl+C in its terminal does.
// PROGRAM_ENV holds variables set for the program alone.
const char kDrive[] = R"SH(
D=$1
event() { echo "$*" >> "$D/events"; }
waitFor() { # <condition> <tenths of a second>
  i=0; while [ $i -lt $2 ]; do eval "$1" && return 0; sleep 0.1; i=$((i+1)); done; return 1
}
windows() { xdotool search --onlyvisible --pid $pid 2>/dev/null | wc -l; }
newest() { xdotool search --onlyvisible --pid $pid 2>/dev/null | sort -n | tail -1; }
shot() { [ -n "$SHOTS" ] && "$XCLIENT" grab "$SHOTS/$1.png"; }
[ -n "$UMASK" ] && umask $UMASK
# The log is the sandbox's, shared by every scenario: only this one's lines count.
logged=$(stat -c %s "$MAINLOG" 2>/dev/null || echo 0)
# Started as from a terminal: a process group of its own, which Ctrl+C reaches whole, and SIGINT
# not ignored as a background job of a script would have it. With TERMINAL, the program is the
# session leader of a pseudo-terminal of its own (as under xterm -e or ssh -t), which closes once
# the program has ended; keys are typed there with type.
if [ -n "$TERMINAL" ]; then
  mkdir -p "$D/keys"
  python3 "$D/terminal.py" "$D" env --default-signal=INT $PROGRAM_ENV "$PROGRAM" &
  waitFor '[ -s "$D/program.pid" ]' 100
  pid=$(cat "$D/program.pid")
else
  setsid env --default-signal=INT $PROGRAM_ENV "$PROGRAM" > "$D/program.out" 2>&1 &
  pid=$!
  echo $pid > "$D/program.pid"
fi
type() { printf "$1" > "$D/keys/.k"; mv "$D/keys/.k" "$D/keys/$(date +%s%N)"; }
# The check at start-up asks the server; the button is enabled once the answer is read.
waitFor 'grep -q update7 "$D/requests.log" 2>/dev/null' 300 || { event no-check; cat "$D/program.out" >&2; kill $pid; exit 1; }
# The button may not take the click yet on a busy machine: click until the question is over the
# window, moving the pointer off the button so that no tooltip counts as a window.
i=0
until [ $(windows) -ge 2 ]; do
  [ $i -ge 120 ] && { event no-question; kill $pid; exit 1; }
  xdotool mousemove 1090 566 click 1 mousemove 5 995
  sleep 0.5; i=$((i+1))
done
question=$(newest)
shot update-question
if [ "$ACTION" = no ]; then
  xdotool key alt+n
  waitFor 'tail -c +$((logged + 1)) "$MAINLOG" | grep -q "was declined"' 100 && event declined
  waitFor '[ $(windows) -lt 2 ]' 50
  event "windows $(windows)"
  kill -TERM $pid
  waitFor '! kill -0 $pid 2>/dev/null' 300 && event program-ended || kill -KILL $pid
  exit 0
fi
xdotool key alt+y
if [ "$ACTION" = look ]; then
  # A download that fails at once: its error follows the log line that tells why.
  waitFor 'tail -c +$((logged + 1)) "$MAINLOG" | grep -q "download failed" && [ $(windows) -ge 2 ]' 300
  event shown
else
  # The server holds the installer back a moment: the progress dialog, then "Download completed".
  waitFor '[ "$(newest)" -gt "$question" ]' 300 || { event no-download; kill $pid; exit 1; }
  progress=$(newest)
  waitFor '[ "$(newest)" -gt "$progress" ]' 300 || { event no-confirmation; kill $pid; exit 1; }
  sleep 0.3
  shot update-download-completed
fi
if [ "$ACTION" = look ]; then
  :
elif [ "$ACTION" = ok ]; then
  event ok-pressed
  xdotool key Return
  if [ "$AFTER_OK" = kill-keeper ]; then
    waitFor '[ -s "$D/bin/calls" ]' 300
    keeper=$(pgrep -P $pid | head -1)
    event "keeper killed $(kill -KILL $keeper && echo yes)"
  elif [ "$AFTER_OK" = interrupt ]; then
    waitFor '[ -s "$D/bin/calls" ]' 300
    sleep 0.3
    event "INT sent to the group $(kill -INT -$pid && echo yes)"
  fi
  for step in $TERMINAL_STEPS; do
    case $step in
    password) # typed at the stand-in's prompt on the terminal, once it reads
      waitFor 'grep -q "Password:" "$D/program.out" && [ -e "$D/bin/reading" ]' 300 && type 'secret\n' \
        && event "password typed" ;;
    ctrl-c-at-prompt)
      waitFor 'grep -q "Password:" "$D/program.out" && [ -e "$D/bin/reading" ]' 300 && type '\003' \
        && event "Ctrl+C at the prompt" ;;
    ctrl-c-after-start) # 0.2 s after the installer has begun
      waitFor 'grep -q start "$D/installer.log"' 300 && sleep 0.2 && type '\003' && event "Ctrl+C after the start" ;;
    term-at-prompt)
      waitFor '[ -s "$D/bin/calls" ]' 300 && sleep 0.3 && kill -TERM $pid && event "TERM sent at the prompt" ;;
    esac
  done
  sleep 0.3
  shot update-waiting
else
  event "$ACTION sent"
  kill -s $ACTION $pid
fi
# Settled: the program has ended, or it has logged why the installer did not run.
waitFor '! kill -0 $pid 2>/dev/null || tail -c +$((logged + 1)) "$MAINLOG" | grep -qE "did not run|ended unexpectedly|download failed"' 300
if ! kill -0 $pid 2>/dev/null; then
  event program-ended
  # A stand-in that still runs as pkexec (not as the installer it became) outlived the program.
  alive=0
  for p in $(cat "$D/bin/pids" 2>/dev/null); do
    [ "$(cat /proc/$p/comm 2>/dev/null)" = pkexec ] && alive=$((alive+1))
  done
  [ $alive -gt 0 ] && event "pkexec outlived the program"
  # The installer runs on, or had ended by then.
  [ -e "$D/installer.log" ] && ! grep -q '^end' "$D/installer.log" && event "installer still runs"
  [ -n "$TERMINAL" ] && waitFor '[ -e "$D/terminal-closed" ]' 50 && event terminal-closed
  # Taken the moment the end is seen: what the program leaves, not what is tidied later.
  [ "$AFTER_OK" = interrupt ] && event "download folders left $(ls -d "$DOWNLOADS"/update-* 2>/dev/null | wc -l)"
  # A wrapper in pkexec's place marks the end of its own prompt.
  [ -e "$D/prompted" ] && event prompt-was-over
else
  waitFor '[ $(windows) -ge 2 ]' 50
  event program-runs
  # The main window and the message over it.
  event "windows $(windows)"
  shot "update-$SHOT"
  xdotool key Return
  waitFor '[ $(windows) -lt 2 ]' 50
  event "windows $(windows)"
  # Update again, once for each of these documents (in www/), each to fail and be told.
  for document in $LOOK_AGAIN; do
    cp "$D/www/$document" "$D/www/update.xml"
    told=$(tail -c +$((logged + 1)) "$MAINLOG" | grep -c "download failed")
    i=0
    until [ $(windows) -ge 2 ] || [ $i -ge 120 ]; do
      xdotool mousemove 1090 566 click 1 mousemove 5 995
      sleep 0.5; i=$((i+1))
    done
    xdotool key alt+y
    waitFor '[ $(tail -c +$((logged + 1)) "$MAINLOG" | grep -c "download failed") -gt $told ] && [ $(windows) -ge 2 ]' 300 \
      && event "shown again"
    sleep 0.3
    shot "update-$SHOT-${document%.xml}"
    xdotool key Return
    waitFor '[ $(windows) -lt 2 ]' 50
  done
  kill -TERM $pid
  waitFor '! kill -0 $pid 2>/dev/null' 300 || kill -KILL $pid
fi
# What the installer leaves, seen from outside the program.
waitFor '[ -e "$D/installed" ]' 50 && event installed
if [ -e "$D/installer.log" ]; then
  waitFor 'grep -qE "^(end|cut)" "$D/installer.log"' 100
  event "installer: $(grep -E '^(end|cut)' "$D/installer.log" | tr '\n' ' ' | sed 's/ $//')"
fi
)SH";

// The program's terminal: a pseudo-terminal whose session leader the program is. What it writes
// goes to program.out; files dropped into keys/ are typed in name order; once the program has
// ended, the terminal closes, as a terminal window does.
const char kTerminal[] = R"PY(
import os, pty, select, signal, sys
D = sys.argv[1]
pid, fd = pty.fork()
if pid == 0:
    for s in (signal.SIGPIPE, signal.SIGXFSZ):
        signal.signal(s, signal.SIG_DFL)
    os.execvp(sys.argv[2], sys.argv[2:])
with open(D + "/program.pid.new", "w") as f:
    f.write(str(pid))
os.rename(D + "/program.pid.new", D + "/program.pid")
out = open(D + "/program.out", "ab", buffering=0)
while True:
    for name in sorted(n for n in os.listdir(D + "/keys") if not n.startswith(".")):
        with open(D + "/keys/" + name, "rb") as k:
            os.write(fd, k.read())
        os.remove(D + "/keys/" + name)
    if select.select([fd], [], [], 0.02)[0]:
        try:
            out.write(os.read(fd, 4096))
        except OSError:
            pass
    if os.waitpid(pid, os.WNOHANG)[0]:
        break
os.close(fd)
open(D + "/terminal-closed", "w").close()
)PY";

const char kServer[] = R"PY(
import os, ssl, sys, threading, time
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler
D = sys.argv[1]
class H(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a):
        pass
    def do_GET(self):
        p = self.path.split("?")[0]
        name = "update.xml" if p == "/asp/update7.asp" else os.path.basename(p)
        if name == "to-http":
            # On to the same file over plain HTTP.
            self.send_response(302)
            self.send_header("Location", "http://updates.harlune.example/files/UpdateTessaloc.run")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if name != "update.xml":
            time.sleep(0.5)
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
def tls(port, name):
    s = ThreadingHTTPServer(("127.0.0.1", port), H)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(D, name + ".pem"), os.path.join(D, name + ".key"))
    s.socket = ctx.wrap_socket(s.socket, server_side=True)
    return s
# Port 8443 shows a certificate of an authority nobody trusts, when there is one.
if os.path.exists(os.path.join(D, "untrusted.pem")):
    threading.Thread(target=tls(8443, "untrusted").serve_forever, daemon=True).start()
s = tls(443, "server")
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
        ASSERT_TRUE(writeText(d + QStringLiteral("/terminal.py"), kTerminal));

        // The installer waits for the program to end, as a real one does, then leaves its marker.
        setInstaller(QStringLiteral("#!/bin/sh\ni=0\nwhile kill -0 $(cat '%1/program.pid') 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
                                    "[ -r \"$0\" ] && echo \"installed by $(id -u)\" > '%1/installed'\nexit 0\n")
                         .arg(d)
                         .toUtf8()
                     // As large as a small installer, so that a small disk cannot hold it.
                     + "#" + QByteArray(64 * 1024, 'x') + "\n");
        ASSERT_TRUE(QFile::link(QStringLiteral(TESSALOC_FAKE_PKEXEC), d + QStringLiteral("/bin/pkexec")));
    }

    // The installer the server offers, and the document naming it at `url`, which the server
    // gives (or keeps in www/ under another name).
    void setInstaller(const QByteArray& installer,
                      const QString& url = QStringLiteral("https://updates.harlune.example/files/UpdateTessaloc.run"),
                      const QString& document = QStringLiteral("update.xml"))
    {
        ASSERT_TRUE(writeText(m_dir.filePath(QStringLiteral("www/UpdateTessaloc.run")), installer));
        ASSERT_TRUE(writeText(m_dir.filePath(QStringLiteral("www/") + document),
                              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FENWOLD version=\"7.0\">\n"
                              "  <PROGRAM version=\"99.0.0.0\" size=\""
                                  + QByteArray::number(installer.size()) + "\">" + url.toUtf8()
                                  + "</PROGRAM>\n</FENWOLD>\n"));
    }
    // An installer of 3 s, and 1 s past the program's end (the program's own end takes a while
    // in a sanitizer build), that logs its start, its end, and a signal that cuts it short, to
    // installer.log. With `handsOn`, it hands its work at once to another shell by exec, and that
    // one waits up to 8 s for the program to end, and 1 s more ("end seen" or "end").
    void setLoggingInstaller(bool handsOn = false)
    {
        const QString log = m_dir.filePath(QStringLiteral("installer.log"));
        QString body = QStringLiteral("L='%1'\necho \"start $$\" >> \"$L\"\n"
                                      "for s in HUP INT QUIT TERM; do trap \"echo cut by $s >> '$L'; exit 1\" $s; done\n")
                           .arg(log);
        if (handsOn)
            body += QStringLiteral("i=0\nwhile kill -0 $(cat '%1/program.pid') 2>/dev/null && [ $i -lt 80 ]; do sleep 0.1; i=$((i+1)); done\n"
                                   "sleep 1\n[ $i -lt 80 ] && echo 'end seen' >> \"$L\" || echo end >> \"$L\"\n")
                        .arg(m_dir.path());
        else
            body += QStringLiteral("sleep 3\ni=0\nwhile kill -0 $(cat '%1/program.pid') 2>/dev/null && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
                                   "sleep 1\necho end >> \"$L\"\n")
                        .arg(m_dir.path());
        setInstaller(handsOn ? "#!/bin/sh\nexec /bin/sh -c '" + body.replace(QLatin1String("'"), QLatin1String("'\\''")).toUtf8() + "'\n"
                             : "#!/bin/sh\n" + body.toUtf8());
    }
    // Makes the stand-in pkexec behave as `name` says (a file of its folder, see
    // fake_pkexec_main.cpp).
    void setPkexecMark(const char* name)
    {
        ASSERT_TRUE(writeText(m_dir.filePath(QStringLiteral("bin/") + QLatin1String(name)), "1"));
    }

    // The stand-in for pkexec: its password prompt takes `promptMs`, then it runs the program in
    // its own place, as pkexec does, or refuses with `refusal`.
    void setPkexec(int promptMs, int refusal = 0)
    {
        const QString bin = m_dir.filePath(QStringLiteral("bin/"));
        ASSERT_TRUE(writeText(bin + QStringLiteral("prompt-ms"), QByteArray::number(promptMs)));
        if (refusal)
            ASSERT_TRUE(writeText(bin + QStringLiteral("exit-code"), QByteArray::number(refusal)));
        else
            ASSERT_TRUE(writeText(bin + QStringLiteral("run-after"), "0"));
    }

    // Runs the whole scenario; false when it did not end in time.
    bool runScenario(const QString& action = QStringLiteral("ok"), const QString& shot = QString(),
                     const QMap<QString, QString>& extra = {})
    {
        // xvfb-run -a picks its display by a check that two runs at once can both pass: scenarios
        // of every test process take turns. ctest gives them turns of its own (RESOURCE_LOCK);
        // this lock covers runs that ctest does not order, two presets' at once among them.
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
        environment.insert(QStringLiteral("DOWNLOADS"), downloadsFolder());
        environment.insert(QStringLiteral("PATH"), environment.value(QStringLiteral("PATH")) + QStringLiteral(":/usr/sbin:/sbin"));
        environment.insert(QStringLiteral("ACTION"), action);
        environment.insert(QStringLiteral("SHOT"), shot);
        for (auto it = extra.begin(); it != extra.end(); ++it)
            environment.insert(it.key(), it.value());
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
    // For another scenario in the same test: what the last one left is forgotten.
    void startAfresh()
    {
        m_logStart = int(mainLog().size());
        for (const char* name : {"events", "installed", "bin/calls", "bin/pids", "bin/reading", "bin/passwords",
                                 "installer.log", "terminal-closed", "program.pid"})
            QFile::remove(m_dir.filePath(QLatin1String(name)));
    }
    QStringList pkexecCalls() const
    {
        return QString::fromUtf8(readText(m_dir.filePath(QStringLiteral("bin/calls")))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The folder of the installer that pkexec was given.
    QString downloadFolderOfTheCall() const
    {
        const QString program = pkexecCalls().value(1);
        return QFileInfo(program.mid(1, program.size() - 2)).absolutePath();
    }
    static QString downloadsFolder()
    {
        return QDir(testsupport::sandboxRoot()).filePath(QStringLiteral("cache/Tessaloc/updates"));
    }
    static QStringList downloadFolders()
    {
        return QDir(downloadsFolder()).entryList({QStringLiteral("update-*")}, QDir::Dirs | QDir::Hidden);
    }
    static QString mainLogPath()
    {
        return QDir(testsupport::sandboxRoot()).filePath(QStringLiteral("data/Tessaloc/Logs/main.log"));
    }
    static QString mainLog() { return QString::fromUtf8(readText(mainLogPath())); }
    // The log's update lines written since the test began.
    QStringList updateLines() const
    {
        return mainLog().mid(m_logStart).split(QLatin1Char('\n')).filter(QStringLiteral("Update: "));
    }
    // The update was given up while pkexec asked: no installer ran, the download has gone, and
    // the log says so in one line.
    void expectGivenUpAtThePrompt() const
    {
        for (const char* mark : {"installed", "installer.log"})
            EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QLatin1String(mark)))) << mark;
        EXPECT_EQ(downloadFolders(), QStringList());
        const QStringList lines = updateLines();
        ASSERT_EQ(lines.size(), 1) << mainLog().toStdString();
        EXPECT_TRUE(lines.at(0).contains(QLatin1String("abandoned while pkexec asked for the authorisation")))
            << lines.at(0).toStdString();
        EXPECT_TRUE(lines.at(0).endsWith(QLatin1String("the download was removed"))) << lines.at(0).toStdString();
    }
    static bool waitUntilGone(const QString& path)
    {
        return QTest::qWaitFor([&] { return !QFileInfo::exists(path); }, 10000);
    }

    QTemporaryDir m_dir;
    int m_logStart = int(mainLog().size());
};

// OK after "Download completed": the window closes once pkexec has handed over, the program ends,
// and the installer (which waited for that end) still finds its file; its folder goes once it has
// ended.
TEST_F(UpdateThroughTheProgram, InstallerRunsAfterTheProgramHasEnded)
{
    setPkexec(1500);
    ASSERT_TRUE(runScenario());
    EXPECT_EQ(events(), (QStringList{QStringLiteral("ok-pressed"), QStringLiteral("program-ended"), QStringLiteral("installed")}));
    EXPECT_EQ(readText(m_dir.filePath(QStringLiteral("installed"))), QByteArray("installed by 0\n"));
    const QString folder = downloadFolderOfTheCall();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(waitUntilGone(folder)) << "removed after the installer ended";
    EXPECT_EQ(updateLines().size(), 1) << mainLog().toStdString();
    EXPECT_TRUE(updateLines().value(0).contains(QLatin1String("pkexec has handed over"))) << mainLog().toStdString();
}

// pkexec refuses: the window stays and says so, and the installer's folder goes.
TEST_F(UpdateThroughTheProgram, RefusalIsToldAndTheWindowStays)
{
    setPkexec(300, 126);
    ASSERT_TRUE(runScenario(QStringLiteral("ok"), QStringLiteral("refused")));
    // The message over the window, then the window alone once it is answered.
    EXPECT_EQ(events(), (QStringList{QStringLiteral("ok-pressed"), QStringLiteral("program-runs"),
                                     QStringLiteral("windows 2"), QStringLiteral("windows 1")}));
    const QString folder = downloadFolderOfTheCall();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(waitUntilGone(folder));
    EXPECT_TRUE(mainLog().contains(QLatin1String("ended with code 126"))) << mainLog().toStdString();
}

// A request to end while "Download completed" waits for OK (a signal, or Ctrl+C in the terminal)
// ends the program without starting anything: no pkexec, no installer, no download left, and the
// log says so once. A hang-up takes the same road in the program.
TEST_F(UpdateThroughTheProgram, RequestToEndBeforeOkStartsNothing)
{
    setPkexec(0);
    for (const char* signal : {"TERM", "INT"}) {
        SCOPED_TRACE(signal);
        startAfresh();
        ASSERT_TRUE(runScenario(QLatin1String(signal)));
        EXPECT_EQ(events(), (QStringList{QStringLiteral("%1 sent").arg(QLatin1String(signal)), QStringLiteral("program-ended")}));
        EXPECT_EQ(pkexecCalls(), QStringList());
        EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("installed"))));
        EXPECT_EQ(downloadFolders(), QStringList());
        const QStringList lines = updateLines();
        ASSERT_EQ(lines.size(), 1) << mainLog().toStdString();
        EXPECT_TRUE(lines.at(0).contains(QLatin1String("abandoned after the download"))) << lines.at(0).toStdString();
    }
}

// The process that waits for pkexec is killed while pkexec asks: the waiting box does not stay
// for good; the error names the cause, pkexec is stopped, nothing is installed and the download
// goes.
TEST_F(UpdateThroughTheProgram, KilledWaitingProcessIsTold)
{
    setPkexec(4000);
    ASSERT_TRUE(runScenario(QStringLiteral("ok"), QStringLiteral("waiting-process-lost"),
                            {{QStringLiteral("AFTER_OK"), QStringLiteral("kill-keeper")}}));
    EXPECT_EQ(events(), (QStringList{QStringLiteral("ok-pressed"), QStringLiteral("keeper killed yes"),
                                     QStringLiteral("program-runs"), QStringLiteral("windows 2"),
                                     QStringLiteral("windows 1")}));
    EXPECT_TRUE(mainLog().contains(QLatin1String("ended unexpectedly"))) << mainLog().toStdString();
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("installed"))));
    EXPECT_EQ(downloadFolders(), QStringList());
}

// Under umask 002, as user-private-group systems set it, with the program's own folders left open
// by an earlier run: they are made private again and the update goes through. The authorisation
// is kept, so pkexec hands over at once: that is seen too.
TEST_F(UpdateThroughTheProgram, OpenUmaskOpenFoldersOfAnEarlierRunAndAKeptAuthorisation)
{
    ASSERT_TRUE(QDir().mkpath(downloadsFolder()));
    for (const QString& folder : {QFileInfo(downloadsFolder()).path(), downloadsFolder()})
        ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::Permissions(0x7775)));
    setPkexec(0);
    ASSERT_TRUE(runScenario(QStringLiteral("ok"), QString(), {{QStringLiteral("UMASK"), QStringLiteral("002")}}));
    EXPECT_EQ(events(), (QStringList{QStringLiteral("ok-pressed"), QStringLiteral("program-ended"), QStringLiteral("installed")}));
    EXPECT_TRUE(downloadFolderOfTheCall().startsWith(downloadsFolder() + QLatin1Char('/')));
    for (const QString& folder : {QFileInfo(downloadsFolder()).path(), downloadsFolder()})
        EXPECT_EQ(QFileInfo(folder).permissions() & 0x0077, 0) << folder.toStdString();
    EXPECT_TRUE(updateLines().value(0).contains(QLatin1String("pkexec has handed over"))) << mainLog().toStdString();
}

// The disk of the downloads folder is full: the error says so, and the log names the cause.
TEST_F(UpdateThroughTheProgram, FullDiskIsTold)
{
    setPkexec(0);
    ASSERT_TRUE(runScenario(QStringLiteral("look"), QStringLiteral("disk-full"), {{QStringLiteral("SMALL_CACHE"), QStringLiteral("1")}}));
    EXPECT_EQ(events(), (QStringList{QStringLiteral("shown"), QStringLiteral("program-runs"), QStringLiteral("windows 2"),
                                     QStringLiteral("windows 1")}));
    EXPECT_EQ(pkexecCalls(), QStringList());
    const QStringList lines = updateLines();
    ASSERT_EQ(lines.size(), 1) << mainLog().toStdString();
    EXPECT_TRUE(lines.at(0).endsWith(QLatin1String("the download failed: The disk is full."))) << lines.at(0).toStdString();
}

// Ctrl+C in the terminal while pkexec asks for the password reaches the program, pkexec and the
// process that waits for pkexec: the update is given up, and the download with its installer has
// gone by the time the program has ended.
TEST_F(UpdateThroughTheProgram, CtrlCWhilePkexecAsksRemovesTheDownloadAtOnce)
{
    setPkexec(20000);
    ASSERT_TRUE(runScenario(QStringLiteral("ok"), QString(), {{QStringLiteral("AFTER_OK"), QStringLiteral("interrupt")}}));
    EXPECT_EQ(events(), (QStringList{QStringLiteral("ok-pressed"), QStringLiteral("INT sent to the group yes"),
                                     QStringLiteral("program-ended"), QStringLiteral("download folders left 0")}));
    EXPECT_EQ(pkexecCalls().size(), 2) << "one call: its mark, then the installer";
    expectGivenUpAtThePrompt();
}

// pkexec on PATH is a wrapper script with a prompt of its own (the program runs as root here, so
// what every process runs can be read): the window stays until the installer runs, not until
// something other than pkexec does.
TEST_F(UpdateThroughTheProgram, WrapperInPkexecsPlaceIsNoHandOver)
{
    setPkexec(0);
    const QString wrapper = m_dir.filePath(QStringLiteral("bin/pkexec"));
    ASSERT_TRUE(QFile::remove(wrapper));
    ASSERT_TRUE(writeText(wrapper,
                          QStringLiteral("#!/bin/sh\nsleep 2\ntouch '%1/prompted'\nFAKE_PKEXEC_FOLDER='%1/bin' exec '%2' \"$@\"\n")
                              .arg(m_dir.path(), QStringLiteral(TESSALOC_FAKE_PKEXEC))
                              .toUtf8(),
                          true));
    ASSERT_TRUE(runScenario());
    EXPECT_EQ(events(), (QStringList{QStringLiteral("ok-pressed"), QStringLiteral("program-ended"),
                                     QStringLiteral("prompt-was-over"), QStringLiteral("installed")}));
    EXPECT_TRUE(updateLines().value(0).contains(QLatin1String("pkexec has handed over"))) << mainLog().toStdString();
}

// The cache folder cannot hold the download (a file stands where it belongs) and the temporary
// folder named by TMPDIR is not there: the program makes it for its own temporary files, but a
// download there would outlive the program and keep it. The update fails and says why, the log
// names both refused folders, and once the program has ended the temporary folder is not there.
TEST_F(UpdateThroughTheProgram, RefusedCacheAndMissingTemporaryFolderLeaveNothing)
{
    setPkexec(0);
    const QString cache = m_dir.filePath(QStringLiteral("cache-file"));
    const QString temporary = m_dir.filePath(QStringLiteral("no-tmp"));
    ASSERT_TRUE(writeText(cache, "not a folder\n"));
    ASSERT_TRUE(runScenario(QStringLiteral("look"), QStringLiteral("no-folder"),
                            {{QStringLiteral("PROGRAM_ENV"),
                              QStringLiteral("TMPDIR=%1 XDG_CACHE_HOME=%2").arg(temporary, cache)}}));
    EXPECT_EQ(events(), (QStringList{QStringLiteral("shown"), QStringLiteral("program-runs"), QStringLiteral("windows 2"),
                                     QStringLiteral("windows 1")}));
    EXPECT_EQ(pkexecCalls(), QStringList());
    EXPECT_FALSE(QFileInfo::exists(temporary));
    const QStringList lines = updateLines();
    ASSERT_EQ(lines.size(), 2) << mainLog().toStdString();
    EXPECT_TRUE(lines.at(0).endsWith(QStringLiteral("Update: the download cannot go to the cache folder "
                                                    "%1/Tessaloc/updates (Not a directory); nor can it go to the "
                                                    "temporary folder %2 (it was not there and was made for this run "
                                                    "alone)")
                                         .arg(cache, temporary)))
        << lines.at(0).toStdString();
    EXPECT_TRUE(lines.at(1).endsWith(QLatin1String("the download failed: No folder could be made that only you can reach.")))
        << lines.at(1).toStdString();
}

// No to the question: nothing is fetched or started, and the log says the update was declined.
TEST_F(UpdateThroughTheProgram, DeclinedUpdateIsLogged)
{
    setPkexec(0);
    ASSERT_TRUE(runScenario(QStringLiteral("no")));
    EXPECT_EQ(events(), (QStringList{QStringLiteral("declined"), QStringLiteral("windows 1"), QStringLiteral("program-ended")}));
    EXPECT_EQ(pkexecCalls(), QStringList());
    EXPECT_EQ(downloadFolders(), QStringList());
    const QStringList lines = updateLines();
    ASSERT_EQ(lines.size(), 1) << mainLog().toStdString();
    EXPECT_TRUE(lines.at(0).endsWith(QLatin1String("Update: the update to 99.0.0.0 was declined"))) << lines.at(0).toStdString();
}

// The program is the session leader of its terminal (xterm -e, ssh -t): its end hangs up the
// terminal's foreground process group, and the terminal then closes. The installer, which pkexec
// has handed over to, runs to its end all the same.
TEST_F(UpdateThroughTheProgram, InstallerOutlivesTheTerminalThatTheProgramLeads)
{
    setPkexec(300);
    setLoggingInstaller();
    ASSERT_TRUE(runScenario(QStringLiteral("ok"), QString(), {{QStringLiteral("TERMINAL"), QStringLiteral("1")}}));
    EXPECT_EQ(events(), (QStringList{QStringLiteral("ok-pressed"), QStringLiteral("program-ended"),
                                     QStringLiteral("installer still runs"), QStringLiteral("terminal-closed"),
                                     QStringLiteral("installer: end")}));
    EXPECT_EQ(updateLines().size(), 1) << mainLog().toStdString();
    EXPECT_TRUE(updateLines().value(0).contains(QLatin1String("pkexec has handed over"))) << mainLog().toStdString();
}

// pkexec asks for the password on the terminal, as its own text agent does without a graphical
// one: it gets the terminal for that. Ctrl+C typed 0.2 s after the installer has begun asks the
// program to end, but does not reach the installer, which runs to its end. The log says so; on a
// busy machine the window may have closed on the hand-over already, which the log says instead.
TEST_F(UpdateThroughTheProgram, CtrlCJustAfterTheHandOverLeavesTheInstallerRunning)
{
    setPkexec(0);
    setPkexecMark("tty-prompt");
    setLoggingInstaller();
    ASSERT_TRUE(runScenario(QStringLiteral("ok"), QString(),
                            {{QStringLiteral("TERMINAL"), QStringLiteral("1")},
                             {QStringLiteral("TERMINAL_STEPS"), QStringLiteral("password ctrl-c-after-start")}}));
    EXPECT_EQ(events(), (QStringList{QStringLiteral("ok-pressed"), QStringLiteral("password typed"),
                                     QStringLiteral("Ctrl+C after the start"), QStringLiteral("program-ended"),
                                     QStringLiteral("installer still runs"), QStringLiteral("terminal-closed"),
                                     QStringLiteral("installer: end")}));
    EXPECT_EQ(readText(m_dir.filePath(QStringLiteral("bin/passwords"))), QByteArray("secret\n"));
    const QStringList lines = updateLines();
    ASSERT_EQ(lines.size(), 1) << mainLog().toStdString();
    EXPECT_TRUE(lines.at(0).endsWith(QLatin1String("the installation program runs on"))
                || lines.at(0).endsWith(QLatin1String("pkexec has handed over to the installation program")))
        << lines.at(0).toStdString();
}

// Ctrl+C at pkexec's password prompt on the terminal still stops it: the update is given up,
// nothing is installed and the download goes.
TEST_F(UpdateThroughTheProgram, CtrlCAtThePasswordPromptGivesTheUpdateUp)
{
    setPkexec(0);
    setPkexecMark("tty-prompt");
    setLoggingInstaller();
    ASSERT_TRUE(runScenario(QStringLiteral("ok"), QString(),
                            {{QStringLiteral("TERMINAL"), QStringLiteral("1")},
                             {QStringLiteral("TERMINAL_STEPS"), QStringLiteral("ctrl-c-at-prompt")}}));
    EXPECT_EQ(events(), (QStringList{QStringLiteral("ok-pressed"), QStringLiteral("Ctrl+C at the prompt"),
                                     QStringLiteral("program-ended"), QStringLiteral("terminal-closed")}));
    expectGivenUpAtThePrompt();
}

// A pkexec that ignores SIGTERM, asked to end at its prompt: it has ended before the program
// has, and no installer starts after the request to end, also once its prompt would have ended.
TEST_F(UpdateThroughTheProgram, PkexecThatIgnoresTermIsEndedBeforeTheProgram)
{
    setPkexec(3000);
    setPkexecMark("ignore-term");
    setLoggingInstaller();
    ASSERT_TRUE(runScenario(QStringLiteral("ok"), QString(), {{QStringLiteral("TERMINAL_STEPS"), QStringLiteral("term-at-prompt")}}));
    EXPECT_EQ(events(), (QStringList{QStringLiteral("ok-pressed"), QStringLiteral("TERM sent at the prompt"),
                                     QStringLiteral("program-ended")}));
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("installer.log"))));
    EXPECT_EQ(downloadFolders(), QStringList());
    const QStringList lines = updateLines();
    ASSERT_EQ(lines.size(), 1) << mainLog().toStdString();
    EXPECT_TRUE(lines.at(0).contains(QLatin1String("did not end when told to stop and was killed")))
        << lines.at(0).toStdString();
}

// An installer that at once hands its work to another program by exec is seen to run: the
// window closes while it runs, and it sees the program end.
TEST_F(UpdateThroughTheProgram, InstallerThatExecsAnotherProgramAtOnceIsSeen)
{
    setPkexec(300);
    setLoggingInstaller(true);
    ASSERT_TRUE(runScenario());
    EXPECT_EQ(events(), (QStringList{QStringLiteral("ok-pressed"), QStringLiteral("program-ended"),
                                     QStringLiteral("installer still runs"), QStringLiteral("installer: end seen")}));
    EXPECT_EQ(updateLines().size(), 1) << mainLog().toStdString();
    EXPECT_TRUE(updateLines().value(0).contains(QLatin1String("pkexec has handed over"))) << mainLog().toStdString();
}

// Installers refused for the connection's security: an address that is not https, a redirect
// to one that is not, a server whose certificate comes from an authority nobody trusts. Each
// is told as what it is, in the box and the log, and not as a server that failed to deliver.
TEST_F(UpdateThroughTheProgram, RefusedInstallerIsToldWhy)
{
    setPkexec(0);
    ASSERT_TRUE(run(QStringLiteral("openssl"),
                    {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "untrusted.key", "-out", "untrusted.pem",
                     "-days", "2", "-subj", "/CN=updates.harlune.example", "-addext",
                     "subjectAltName=DNS:updates.harlune.example"},
                    m_dir.path()));
    const QByteArray installer = "#!/bin/sh\nexit 0\n";
    setInstaller(installer, QStringLiteral("https://updates.harlune.example/files/to-http"), QStringLiteral("redirect.xml"));
    setInstaller(installer, QStringLiteral("https://updates.harlune.example:8443/files/UpdateTessaloc.run"),
                 QStringLiteral("untrusted.xml"));
    setInstaller(installer, QStringLiteral("http://updates.harlune.example/files/UpdateTessaloc.run"));
    ASSERT_TRUE(runScenario(QStringLiteral("look"), QStringLiteral("refused-http"),
                            {{QStringLiteral("LOOK_AGAIN"), QStringLiteral("redirect.xml untrusted.xml")}}));
    EXPECT_EQ(events(), (QStringList{QStringLiteral("shown"), QStringLiteral("program-runs"), QStringLiteral("windows 2"),
                                     QStringLiteral("windows 1"), QStringLiteral("shown again"),
                                     QStringLiteral("shown again")}));
    EXPECT_EQ(pkexecCalls(), QStringList());
    EXPECT_EQ(downloadFolders(), QStringList());
    const QStringList failed = updateLines().filter(QStringLiteral("the download failed: "));
    const QStringList reasons{QStringLiteral("Its address is not a secure (https) one, so it was not downloaded."),
                              QStringLiteral("The server redirected it to an address that is not secure (https), so it "
                                             "was not downloaded."),
                              QStringLiteral("The update server's certificate could not be verified, so nothing was "
                                             "downloaded from it.")};
    ASSERT_EQ(failed.size(), reasons.size()) << mainLog().toStdString();
    for (int i = 0; i < reasons.size(); ++i)
        EXPECT_TRUE(failed.at(i).endsWith(reasons.at(i))) << failed.at(i).toStdString();
    EXPECT_TRUE(updateLines().value(0).endsWith(
        QLatin1String("the installer's address is not an https one: http://updates.harlune.example/files/UpdateTessaloc.run")))
        << mainLog().toStdString();
}

} // namespace
