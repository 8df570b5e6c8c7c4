#include <qutils/paths.h>

#include <QHash>

namespace qutils {

namespace {

QStringList splitPath(const QString& path)
{
    // Only "/" separates: a backslash is an ordinary character of a file name here.
    const QString text = QDir::cleanPath(path);
    return text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

bool startsWithImpl(const QStringList& path, const QStringList& prefix, Qt::CaseSensitivity cs)
{
    if (prefix.size() > path.size())
        return false;
    for (int i = 0; i < prefix.size(); ++i) {
        if (QString::compare(path.at(i), prefix.at(i), cs) != 0)
            return false;
    }
    return true;
}

} // namespace

CDirPath::CDirPath(QStringList components) : m_components(std::move(components)) {}

CDirPath::CDirPath(const QStringList& components, int start)
    : m_components(start <= 0 ? components : QStringList(components.mid(start)))
{
}

CDirPath::CDirPath(QString component, bool) : m_components{std::move(component)} {}

CDirPath CDirPath::fromPath(const QString& path)
{
    return CDirPath(splitPath(path));
}

QString CDirPath::toString(bool leadingSlash) const
{
    if (m_components.isEmpty())
        return leadingSlash ? QStringLiteral("/") : QString();
    const QString joined = m_components.join(QLatin1Char('/'));
    return leadingSlash ? QLatin1Char('/') + joined : joined;
}

CDirPath CDirPath::parent() const
{
    CDirPath result(*this);
    if (!result.m_components.isEmpty())
        result.m_components.removeLast();
    return result;
}

CDirPath CDirPath::removed(int index, int count) const
{
    CDirPath result(*this);
    for (int i = 0; i < count; ++i) {
        if (index < 0 || index >= result.m_components.size())
            break;
        result.m_components.removeAt(index);
    }
    return result;
}

bool CDirPath::startsWith(const CDirPath& prefix) const
{
    return startsWithImpl(m_components, prefix.m_components, Qt::CaseSensitive);
}

bool CDirPath::startsWithIgnoringCase(const CDirPath& prefix) const
{
    return startsWithImpl(m_components, prefix.m_components, Qt::CaseInsensitive);
}

CDirPath CDirPath::relativePathTo(const CDirPath& target) const
{
    const int shorter = qMin(m_components.size(), target.m_components.size());
    int shared = 0;
    while (shared < shorter && m_components.at(shared) == target.m_components.at(shared))
        ++shared;
    QStringList result;
    for (int i = shared; i < m_components.size(); ++i)
        result.append(QStringLiteral(".."));
    result += target.m_components.mid(shared);
    return CDirPath(result);
}

bool CDirPath::operator<(const CDirPath& other) const
{
    const int shorter = qMin(m_components.size(), other.m_components.size());
    for (int i = 0; i < shorter; ++i) {
        if (m_components.at(i) != other.m_components.at(i))
            return m_components.at(i) < other.m_components.at(i);
    }
    return m_components.size() < other.m_components.size();
}

CDirPath CDirPath::operator+(const CDirPath& other) const
{
    return CDirPath(m_components + other.m_components);
}

uint qHash(const CDirPath& path)
{
    return qHash(path.toString(true), 0);
}

uint qHash(const CDirPath& path, uint seed)
{
    return qHash(path.toString(true), seed);
}

QDir operator+(const QDir& base, const CDirPath& path)
{
    return QDir(base.path() + path.toString(true));
}

// ---------------------------------------------------------------------------------------------

CPath::CPath(const QString& fileName) : m_fileName(fileName) {}

CPath::CPath(const CDirPath& folder, const QString& fileName) : m_folder(folder), m_fileName(fileName) {}

CPath CPath::fromPath(const QString& path)
{
    QStringList parts = splitPath(path);
    if (parts.isEmpty())
        return CPath();
    const QString name = parts.takeLast();
    return CPath(CDirPath(parts), name);
}

QString CPath::extension() const
{
    const int dot = m_fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : m_fileName.mid(dot + 1);
}

QString CPath::toString(bool leadingSlash) const
{
    if (m_folder.isEmpty())
        return (leadingSlash ? QStringLiteral("/") : QString()) + m_fileName;
    return m_folder.toString(leadingSlash) + QLatin1Char('/') + m_fileName;
}

bool CPath::operator<(const CPath& other) const
{
    if (m_folder != other.m_folder)
        return m_folder < other.m_folder;
    return m_fileName < other.m_fileName;
}

CPath operator+(const CDirPath& folder, const CPath& path)
{
    return CPath(folder + path.folder(), path.fileName());
}

QFileInfo makeFileInfo(const QDir& base, const CPath& path)
{
    return QFileInfo((base + path.folder()).filePath(path.fileName()));
}

} // namespace qutils
