#include <qutils/resourcesmanager.h>

#include <qutils/debuglog.h>

#include <basic/xml_tree.h>

#include <algorithm>

namespace qutils {

void CResourcesManager::addResourcesFile(const QFileInfo&) {}

QString CResourcesManager::resourcePath(const QString& path) const
{
    return path;
}

std::wstring CResourcesManager::string(const CXmlTag* tag, const std::wstring& name)
{
    if (!tag) {
        QUTILS_EMPTY_LINE();
        return std::wstring();
    }
    const CXmlAttribute* attribute = CXmlTag::findAttribute(tag, name);
    return attribute ? attribute->value : std::wstring();
}

const CXmlTag* CResourcesManager::firstChildElement(const CXmlTag* tag)
{
    if (!tag)
        return nullptr;
    for (const CXmlTag* child : tag->m_children) {
        if (child && child->m_kind == CXmlTag::Element)
            return child;
    }
    return nullptr;
}

const CXmlTag* CResourcesManager::nextSiblingElement(const CXmlTag* tag)
{
    if (!tag || !tag->m_parent)
        return nullptr;
    const std::vector<CXmlTag*>& siblings = tag->m_parent->m_children;
    auto it = std::find(siblings.begin(), siblings.end(), tag);
    if (it == siblings.end())
        return nullptr;
    for (++it; it != siblings.end(); ++it) {
        if (*it && (*it)->m_kind == CXmlTag::Element)
            return *it;
    }
    return nullptr;
}

} // namespace qutils
