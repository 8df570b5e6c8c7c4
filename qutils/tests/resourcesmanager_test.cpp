// Resource names pass through; resource descriptions are read from an XML tree.
#include "sandbox.h"

#include <qutils/resourcesmanager.h>

#include <basic/xml_tree.h>

#include <gtest/gtest.h>

#include <string>

using namespace qutils;

namespace {

TEST(ResourcesManager, PathsPassThrough)
{
    CResourcesManager::instance()->addResourcesFile(QFileInfo(QStringLiteral("resources.qrc")));
    EXPECT_EQ(CResourcesManager::instance()->resourcePath(QStringLiteral(":/Tessaloc/stylesheet.qss")),
              QStringLiteral(":/Tessaloc/stylesheet.qss"));
}

TEST(ResourcesManager, ReadsAttributesAndWalksElementsPastText)
{
    const std::string xml = "<resources>text<file id=\"x\" path=\"a.png\"/>\n  more text\n<file id=\"y\"/>tail</resources>";
    CXmlTree tree;
    ASSERT_EQ(tree.parse(xml.data(), static_cast<uint32_t>(xml.size())), 0);
    const CXmlTag* root = tree.root();
    ASSERT_NE(root, nullptr);

    const CXmlTag* first = CResourcesManager::firstChildElement(root);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CResourcesManager::string(first, L"id"), L"x");
    EXPECT_EQ(CResourcesManager::string(first, L"ID"), L""); // names compare exactly
    EXPECT_EQ(CResourcesManager::string(first, L"missing"), L"");

    const CXmlTag* second = CResourcesManager::nextSiblingElement(first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(CResourcesManager::string(second, L"id"), L"y");
    EXPECT_EQ(CResourcesManager::nextSiblingElement(second), nullptr);

    EXPECT_EQ(CResourcesManager::nextSiblingElement(root), nullptr); // no parent
    EXPECT_EQ(CResourcesManager::firstChildElement(second), nullptr);
    EXPECT_EQ(CResourcesManager::firstChildElement(nullptr), nullptr);
    EXPECT_EQ(CResourcesManager::nextSiblingElement(nullptr), nullptr);
    EXPECT_EQ(CResourcesManager::string(nullptr, L"id"), L"");
}

} // namespace
