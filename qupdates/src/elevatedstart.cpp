#include <qupdates/elevatedstart.h>

#include <qutils/debuglog.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <climits>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace qupdates {

QStringList splitShellWords(const QString& text, bool* ok)
{
    QStringList words;
    QString word;
    bool inWord = false; // a word has begun, even an empty one from "" or ''
    enum { Plain, Single, Double } state = Plain;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        switch (state) {
        case Plain:
            if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
                if (inWord)
                    words.append(word);
                word.clear();
                inWord = false;
            } else if (c == QLatin1Char('\'')) {
                state = Single;
                inWord = true;
            } else if (c == QLatin1Char('"')) {
                state = Double;
                inWord = true;
            } else if (c == QLatin1Char('\\') && i + 1 < text.size()) {
                ++i;
                // A backslash before a line end joins the lines.
                if (text.at(i) != QLatin1Char('\n')) {
                    word += text.at(i);
                    inWord = true;
                }
            } else {
                word += c;
                inWord = true;
            }
            break;
        case Single:
            if (c == QLatin1Char('\''))
                state = Plain;
            else
                word += c;
            break;
        case Double:
            if (c == QLatin1Char('"')) {
                state = Plain;
            } else if (c == QLatin1Char('\\') && i + 1 < text.size()
                       && QStringLiteral("$`\"\\\n").contains(text.at(i + 1))) {
                ++i;
                if (text.at(i) != QLatin1Char('\n'))
                    word += text.at(i);
            } else {
                word += c;
            }
            break;
        }
    }
    if (state != Plain) {
        if (ok)
            *ok = false;
        return {};
    }
    if (inWord)
        words.append(word);
    if (ok)
        *ok = true;
    return words;
}

namespace {

// Nobody but this user (or root) can replace an entry of the folder.
bool isSafeAncestor(const struct stat& st)
{
    if (!S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

} // namespace

bool isPrivateFolder(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return false;
    // Every folder above, with symbolic links resolved, so that none of them can be swapped.
    char resolved[PATH_MAX];
    if (!::realpath(native.constData(), resolved))
        return false;
    QByteArray ancestor(resolved);
    while (ancestor.size() > 1) {
        const int slash = ancestor.lastIndexOf('/');
        ancestor.truncate(slash > 0 ? slash : 1);
        if (::stat(ancestor.constData(), &st) != 0 || !isSafeAncestor(st))
            return false;
    }
    return true;
}

QString createPrivateFolder(const QString& parent, const QString& prefix)
{
    if (parent.isEmpty() || !QDir().mkpath(parent))
        return QString();
    QByteArray pattern = QFile::encodeName(QDir(parent).filePath(prefix + QStringLiteral("XXXXXX")));
    if (!::mkdtemp(pattern.data())) {
        QUTILS_EMPTY_LINE();
        return QString();
    }
    const QString folder = QFile::decodeName(pattern);
    if (!isPrivateFolder(folder)) {
        QUTILS_EMPTY_LINE();
        QDir(folder).removeRecursively();
        return QString();
    }
    return folder;
}

ElevatedStart startElevated(const QString& program, const QStringList& arguments)
{
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty())
        return ElevatedStart::NoPkexec;
    QProcess process;
    process.setProgram(pkexec);
    process.setArguments(QStringList{program} + arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    // Detached: an installer that waits for this program to end must not be waited for.
    // startDetached learns of a failed exec before it returns.
    if (!process.startDetached())
        return ElevatedStart::StartFailed;
    return ElevatedStart::Started;
}

} // namespace qupdates
