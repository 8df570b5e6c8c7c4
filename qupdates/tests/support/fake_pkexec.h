#pragma once
// A stand-in for pkexec, first on PATH while it lives: a program of its own (fake_pkexec_main.cpp)
// that records each call's arguments, waits while it is held, and ends with the exit code it is
// given ("crash": killed by a signal) or runs the program in its own process, as pkexec does. It
// is started without being waited for, so its calls show up a moment later.
#include "update_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <platform/process.h>

#include <unistd.h>

namespace testsupport {

class CFakePkexec
{
public:
    CFakePkexec() : m_oldPath(qgetenv("PATH"))
    {
        QFile::link(QStringLiteral(TESSALOC_FAKE_PKEXEC), program());
        qputenv("PATH", QFile::encodeName(m_dir.path()) + ":" + m_oldPath);
    }
    ~CFakePkexec()
    {
        release();
        qputenv("PATH", m_oldPath);
    }

    void setExitCode(const QByteArray& code) { writeFile(m_dir.filePath(QStringLiteral("exit-code")), code); }
    // Calls from now on run their program after `seconds` (after any hold), in their own process
    // as pkexec does, instead of ending; such a call never counts as ended. "0": at once, as a
    // kept authorisation does.
    void runProgramAfter(const QByteArray& seconds) { writeFile(m_dir.filePath(QStringLiteral("run-after")), seconds); }
    // Calls from now on wait until release().
    void hold() { writeFile(m_dir.filePath(QStringLiteral("hold")), "1"); }
    // Calls from now on ignore SIGTERM.
    void ignoreTerm() { writeFile(m_dir.filePath(QStringLiteral("ignore-term")), "1"); }
    // Calls from now on run their program in a child, which they wait for (with runProgramAfter).
    void forkProgram() { writeFile(m_dir.filePath(QStringLiteral("fork")), "1"); }
    void release() { QFile::remove(m_dir.filePath(QStringLiteral("hold"))); }
    // Puts a wrapper script on PATH in its place, as a system may have one: it takes `seconds`
    // of its own (its prompt; promptOver() once it is over), then starts the stand-in with exec,
    // or as a child of its own without; the stand-in is told what to do as before.
    void makeWrapper(const QByteArray& seconds, bool exec, const QByteArray& interpreter = "#!/bin/sh")
    {
        QFile::remove(program());
        writeFile(program(), interpreter + "\nsleep " + seconds + "\ntouch '" + QFile::encodeName(m_dir.path())
                      + "/prompted'\nFAKE_PKEXEC_FOLDER='" + QFile::encodeName(m_dir.path())
                      + "' " + (exec ? "exec " : "") + "'" + TESSALOC_FAKE_PKEXEC + "' \"$@\"\n");
        QFile::setPermissions(program(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool promptOver() const { return QFileInfo::exists(m_dir.filePath(QStringLiteral("prompted"))); }
    // Makes it a file that cannot be run (an interpreter that does not exist), though executable.
    void makeUnrunnable()
    {
        QFile::remove(program());
        writeFile(program(), "#!/nonexistent/interpreter\n");
        QFile::setPermissions(program(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // For each call that has run to its end, whether its parent was still there at that end
    // ("alive" or "gone").
    QStringList parents() const
    {
        return QString::fromUtf8(readAll(m_dir.filePath(QStringLiteral("parents")))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Calls that have run to their end.
    int ended() const { return int(readAll(m_dir.filePath(QStringLiteral("ended"))).count('\n')); }
    // Waits up to 10 s until `count` calls have begun (or ended); false when they did not.
    bool waitForCalls(int count, bool toTheirEnd = false) const
    {
        return QTest::qWaitFor([&] { return (toTheirEnd ? ended() : int(calls().size())) >= count; }, 10000);
    }
    // The process of this program's that waits for a running call (its keeper); 0 when there is
    // none.
    static int keeperOfARunningCall()
    {
        const auto parentOf = [](int pid) { return platform::processStatus(pid).parent; };
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            const int pid = entry.toInt();
            if (pid > 0 && platform::processShortName(pid) == "pkexec" && parentOf(parentOf(pid)) == int(::getpid()))
                return parentOf(pid);
        }
        return 0;
    }
    // The arguments of every call.
    QList<QStringList> calls() const
    {
        QList<QStringList> calls;
        const QStringList lines
            = QString::fromUtf8(readAll(m_dir.filePath(QStringLiteral("calls")))).split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            if (line == QLatin1String("--call"))
                calls.append(QStringList());
            else if (!calls.isEmpty() && line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']')))
                calls.last().append(line.mid(1, line.size() - 2));
        }
        return calls;
    }

private:
    QString program() const { return m_dir.filePath(QStringLiteral("pkexec")); }

    QTemporaryDir m_dir;
    QByteArray m_oldPath;
};

// Takes pkexec off PATH while it lives.
class CNoPkexec
{
public:
    CNoPkexec() : m_oldPath(qgetenv("PATH")) { qputenv("PATH", QFile::encodeName(m_empty.path())); }
    ~CNoPkexec() { qputenv("PATH", m_oldPath); }

private:
    QTemporaryDir m_empty;
    QByteArray m_oldPath;
};

} // namespace testsupport
