#pragma once
// Paths as lists of components: a folder (CDirPath) and a file in a folder (CPath). Components
// compare exactly and case-sensitively unless an operation says otherwise; nothing here touches
// the file system.
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace qutils {

class CDirPath
{
public:
    CDirPath() = default;
    CDirPath(QStringList components);
    CDirPath(const QStringList& components, int start);
    explicit CDirPath(QString component, bool /*single*/);
    // From a path text: "\" becomes "/", the text is cleaned ("." and ".." resolved) and split
    // at "/", dropping empty parts.
    static CDirPath fromPath(const QString& path);

    QStringList components() const { return m_components; }
    // Components joined by "/", with a leading "/" when asked; an empty folder gives "/" or "".
    QString toString(bool leadingSlash) const;
    bool isEmpty() const { return m_components.isEmpty(); }
    int size() const { return m_components.size(); }
    // Without the last component; an empty folder stays empty.
    CDirPath parent() const;
    // Up to count components removed at index; an index outside the list changes nothing.
    CDirPath removed(int index, int count) const;
    bool startsWith(const CDirPath& prefix) const;
    bool startsWithIgnoringCase(const CDirPath& prefix) const;
    // The folder leading from this one to target: one ".." per component of this folder past
    // the shared start, then the rest of target.
    CDirPath relativePathTo(const CDirPath& target) const;

    bool operator==(const CDirPath& other) const { return m_components == other.m_components; }
    bool operator!=(const CDirPath& other) const { return !(*this == other); }
    bool operator<(const CDirPath& other) const;
    CDirPath operator+(const CDirPath& other) const;

private:
    QStringList m_components;
};

uint qHash(const CDirPath& path);
uint qHash(const CDirPath& path, uint seed);
// A QDir on the QDir's path followed by the folder's components.
QDir operator+(const QDir& base, const CDirPath& path);

class CPath
{
public:
    CPath() = default;
    // A file name alone, not split.
    explicit CPath(const QString& fileName);
    CPath(const CDirPath& folder, const QString& fileName);
    // From a path text: the last part is the file name, the parts before it the folder.
    static CPath fromPath(const QString& path);

    CDirPath components() const { return m_folder; }
    CDirPath folder() const { return m_folder; }
    QString fileName() const { return m_fileName; }
    void setFileName(const QString& fileName) { m_fileName = fileName; }
    bool isEmpty() const { return m_fileName.isEmpty(); }
    // The text after the last "." of the file name; empty when it holds none.
    QString extension() const;
    QString toString(bool leadingSlash) const;

    bool operator==(const CPath& other) const { return m_fileName == other.m_fileName && m_folder == other.m_folder; }
    bool operator!=(const CPath& other) const { return !(*this == other); }
    bool operator<(const CPath& other) const;

private:
    CDirPath m_folder;
    QString m_fileName;
};

CPath operator+(const CDirPath& folder, const CPath& path);
// The file of path inside base extended by the path's folder.
QFileInfo makeFileInfo(const QDir& base, const CPath& path);

} // namespace qutils
