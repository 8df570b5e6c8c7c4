#pragma once
// A stand-in for pkexec, first on PATH while it lives: it records each call's arguments and ends
// with the exit code it is given ("crash": killed by a signal).
#include "update_test_support.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

class CFakePkexec
{
public:
    CFakePkexec() : m_oldPath(qgetenv("PATH"))
    {
        const QString script = QStringLiteral(
                                   "#!/bin/sh\n"
                                   "{ echo '--call'; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } >> '%1/calls'\n"
                                   "code=$(cat '%1/exit-code' 2>/dev/null || echo 0)\n"
                                   "[ \"$code\" = crash ] && kill -KILL $$\n"
                                   "exit \"$code\"\n")
                                   .arg(m_dir.path());
        const QString path = m_dir.filePath(QStringLiteral("pkexec"));
        writeFile(path, script.toUtf8());
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", QFile::encodeName(m_dir.path()) + ":" + m_oldPath);
    }
    ~CFakePkexec() { qputenv("PATH", m_oldPath); }

    void setExitCode(const QByteArray& code) { writeFile(m_dir.filePath(QStringLiteral("exit-code")), code); }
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
