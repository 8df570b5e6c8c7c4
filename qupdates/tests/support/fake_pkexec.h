#pragma once
// A stand-in for pkexec, first on PATH while it lives: it records each call's arguments, waits
// while it is held, and ends with the exit code it is given ("crash": killed by a signal) or
// runs the program. It is
// started without being waited for, so its calls show up a moment later.
#include "update_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

namespace testsupport {

class CFakePkexec
{
public:
    CFakePkexec() : m_oldPath(qgetenv("PATH"))
    {
        const QString script = QStringLiteral(
                                   "#!/bin/sh\n"
                                   "{ echo '--call'; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } >> '%1/calls'\n"
                                   "while [ -e '%1/hold' ]; do sleep 0.05; done\n"
                                   // pkexec refuses to serve a parent that has gone (adopted by init).
                                   "if [ \"$PPID\" -ne 1 ] && kill -0 \"$PPID\" 2>/dev/null; then echo alive; else echo gone; fi"
                                   " >> '%1/parents'\n"
                                   // As pkexec does once authorised: the program in its place.
                                   "if [ -e '%1/run-after' ]; then sleep \"$(cat '%1/run-after')\"; exec \"$@\"; fi\n"
                                   "echo ended >> '%1/ended'\n"
                                   "code=$(cat '%1/exit-code' 2>/dev/null || echo 0)\n"
                                   "[ \"$code\" = crash ] && kill -KILL $$\n"
                                   "exit \"$code\"\n")
                                   .arg(m_dir.path());
        writeFile(program(), script.toUtf8());
        QFile::setPermissions(program(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", QFile::encodeName(m_dir.path()) + ":" + m_oldPath);
    }
    ~CFakePkexec()
    {
        release();
        qputenv("PATH", m_oldPath);
    }

    void setExitCode(const QByteArray& code) { writeFile(m_dir.filePath(QStringLiteral("exit-code")), code); }
    // Calls from now on run their program after `seconds` (after any hold), in their own process
    // as pkexec does, instead of ending; such a call never counts as ended.
    void runProgramAfter(const QByteArray& seconds) { writeFile(m_dir.filePath(QStringLiteral("run-after")), seconds); }
    // Calls from now on wait until release().
    void hold() { writeFile(m_dir.filePath(QStringLiteral("hold")), "1"); }
    void release() { QFile::remove(m_dir.filePath(QStringLiteral("hold"))); }
    // Makes it a file that cannot be run (an interpreter that does not exist), though executable.
    void makeUnrunnable() { writeFile(program(), "#!/nonexistent/interpreter\n"); }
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
        QElapsedTimer timer;
        timer.start();
        while ((toTheirEnd ? ended() : int(calls().size())) < count) {
            if (timer.elapsed() > 10000)
                return false;
            QThread::msleep(10);
        }
        return true;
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
