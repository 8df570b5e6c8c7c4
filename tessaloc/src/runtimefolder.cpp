#include <tessaloc/runtimefolder.h>

#include <QDir>
#include <QFile>

#include <cerrno>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

CDefaultRuntimeFolder::CDefaultRuntimeFolder()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    // The name Qt gives it.
    const struct passwd* user = ::getpwuid(::geteuid());
    const QString name = user ? QFile::decodeName(user->pw_name) : QString();
    const QByteArray path = QFile::encodeName(QDir::tempPath() + QStringLiteral("/runtime-") + name);
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 && errno == ENOENT)
        m_path = path;
}

void CDefaultRuntimeFolder::remove()
{
    if (!m_path.isEmpty())
        ::rmdir(m_path.constData());
    m_path.clear();
}
