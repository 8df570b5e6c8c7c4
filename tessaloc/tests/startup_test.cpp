#include "testsupport.h"

#include <tessaloc/startup.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct SCommandLine
{
    std::vector<const char*> arguments;
    bool integration;
};

TEST(Startup, OnlyTheSingleArgumentSelectsIntegrationMode)
{
    const SCommandLine lines[] = {
        {{"Tessaloc", "/integration"}, true},
        {{"Tessaloc"}, false},
        {{"Tessaloc", "/INTEGRATION"}, false},
        {{"Tessaloc", "/integration", "extra"}, false},
        {{"Tessaloc", "integration"}, false},
        {{"Tessaloc", "/integration "}, false},
    };
    for (const SCommandLine& line : lines) {
        std::vector<char*> argv;
        for (const char* a : line.arguments)
            argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        EXPECT_EQ(startup::isIntegrationMode(int(line.arguments.size()), argv.data()), line.integration)
            << line.arguments.size() << " arguments";
    }
}

TEST(Startup, BothModesShareTheIdentityButTheMutexName)
{
    const qutils::SInitParams graphical = startup::applicationIdentity(false);
    const qutils::SInitParams integration = startup::applicationIdentity(true);
    EXPECT_EQ(graphical.name, QStringLiteral("Tessaloc"));
    EXPECT_EQ(graphical.displayName, QStringLiteral("Tessaloc"));
    EXPECT_EQ(graphical.version.text(), QStringLiteral("2.0.0.17042"));
    EXPECT_EQ(graphical.number, 21996);
    EXPECT_EQ(graphical.productCode, 'I');
    EXPECT_TRUE(graphical.url.startsWith(QStringLiteral("http://")));
    EXPECT_TRUE(graphical.url.endsWith(QStringLiteral("/tessaloc/whats-new")));
    EXPECT_TRUE(integration.mutexName.endsWith(QStringLiteral("Integration.mtx")));
    EXPECT_FALSE(graphical.mutexName.endsWith(QStringLiteral("Integration.mtx")));
    EXPECT_EQ(integration.name, graphical.name);
    EXPECT_EQ(integration.url, graphical.url);
    EXPECT_EQ(integration.version, graphical.version);
}

} // namespace
