#pragma once
// The one place through which the program names its resource files and resource paths. Qt's
// resources are compiled in and registered at start-up, so both operations pass through.
#include <qutils/singleton.h>

#include <QFileInfo>
#include <QMap>
#include <QString>

#include <string>

class CXmlTag;

namespace qutils {

class CResourcesManager : public CSingleton<CResourcesManager>
{
public:
    void addResourcesFile(const QFileInfo& file);
    QString resourcePath(const QString& path) const;

    // Reading a resource description given as an XML tree.
    static std::wstring string(const CXmlTag* tag, const std::wstring& name);
    static const CXmlTag* firstChildElement(const CXmlTag* tag);
    static const CXmlTag* nextSiblingElement(const CXmlTag* tag);

private:
    friend class CSingleton<CResourcesManager>;
    CResourcesManager() = default;

    QMap<QString, QString> m_resources; // nothing is stored: resources are compiled in
};

} // namespace qutils
