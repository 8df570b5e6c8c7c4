// The check for a newer version at start-up, through the real program, where the network fails it
// in the slowest way: a name server that never answers. The update server's name is looked up
// from a name server on the loopback address that swallows every question, inside private mount
// and network namespaces, so this needs root, unshare, ip and python3; it skips without them.
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// Inside the namespaces: a name server that never answers, then the program on the offscreen
// platform, asked to end once its check has asked for the update server's address.
const char kScenario[] = R"SH(
D=$1
ip link set lo up || exit 1
mount --bind "$D/hosts" /etc/hosts || exit 1
mount --bind "$D/resolv.conf" /etc/resolv.conf || exit 1
python3 "$D/silent.py" "$D" 2>"$D/silent.err" &
silent=$!
i=0; while [ ! -e "$D/silent.ready" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done
"$PROGRAM" > "$D/program.out" 2>&1 &
pid=$!
i=0; while [ ! -e "$D/asked" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done
if [ -e "$D/asked" ]; then
  start=$(date +%s%N)
  kill -TERM $pid
  wait $pid
  echo $? > "$D/status"
  echo $(( ($(date +%s%N) - start) / 1000000 )) > "$D/ended-after-ms"
else
  kill -KILL $pid
fi
kill $silent
)SH";

const char kSilentNameServer[] = R"PY(
import os, socket, sys
D = sys.argv[1]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
open(os.path.join(D, "silent.ready"), "w").close()
while True:
    s.recvfrom(4096)
    open(os.path.join(D, "asked"), "w").close()
)PY";

bool writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

QByteArray readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// A request to end while the check waits for the name server ends the program at once, not when
// the lookup gives up (two tries of five seconds each).
TEST(UpdateCheckThroughTheProgram, RequestToEndWhileTheNameServerIsSilentEndsAtOnce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "private mount and network namespaces need root";
    for (const char* tool : {"unshare", "python3", "ip"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()
            && QStandardPaths::findExecutable(QLatin1String(tool), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                   .isEmpty())
            GTEST_SKIP() << tool << " is needed for a name server that never answers";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(writeText(dir.filePath(QStringLiteral("scenario.sh")), kScenario));
    ASSERT_TRUE(writeText(dir.filePath(QStringLiteral("silent.py")), kSilentNameServer));
    ASSERT_TRUE(writeText(dir.filePath(QStringLiteral("hosts")), "127.0.0.1 localhost\n"));
    ASSERT_TRUE(writeText(dir.filePath(QStringLiteral("resolv.conf")), "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n"));

    QProcess scenario;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PROGRAM"), QStringLiteral(TESSALOC_PROGRAM));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("PATH"), environment.value(QStringLiteral("PATH")) + QStringLiteral(":/usr/sbin:/sbin"));
    scenario.setProcessEnvironment(environment);
    scenario.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    scenario.start(QStringLiteral("unshare"),
                   {QStringLiteral("-mn"), QStringLiteral("--fork"), QStringLiteral("sh"),
                    dir.filePath(QStringLiteral("scenario.sh")), dir.path()});
    ASSERT_TRUE(scenario.waitForFinished(120000));
    ASSERT_TRUE(QFile::exists(dir.filePath(QStringLiteral("asked"))))
        << "the check did not look the update server up: " << readText(dir.filePath(QStringLiteral("program.out"))).constData();
    EXPECT_EQ(readText(dir.filePath(QStringLiteral("status"))), QByteArray("0"));
    const QByteArray ms = readText(dir.filePath(QStringLiteral("ended-after-ms")));
    ASSERT_FALSE(ms.isEmpty());
    EXPECT_LT(ms.toInt(), 5000) << "the lookup would have held the end for ten seconds";
}

} // namespace
