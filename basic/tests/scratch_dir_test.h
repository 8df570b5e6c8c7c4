#pragma once
// A test fixture owning a fresh folder under the temporary directory, removed afterwards, with
// helpers to put bytes into files there and read them back.
#include "basic/environment.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include <stdlib.h>

class ScratchDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = platform::joinPath(platform::tempDir(), "b1testXXXXXX");
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Writes the file and gives its wide path.
    std::wstring write(const std::string& name, const std::string& bytes)
    {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return wpath(name);
    }
    std::wstring wpath(const std::string& name) const { return platform::fromUtf8((dir / name).string()); }
    std::string read(const std::string& name) const
    {
        std::ifstream in(dir / name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::filesystem::path dir;
};

// A scratch folder that also holds the registry, with the library's product key named after
// the given product.
class ScratchRegistryTest : public ScratchDirTest {
protected:
    explicit ScratchRegistryTest(const wchar_t* product) : m_product(product) {}
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        if (HasFatalFailure())
            return;
        setenv("TESSALOC_REGISTRY_DIR", dir.c_str(), 1);
        basEnvironment().productKeyPath = basFormProductKeyPath(m_product);
    }
    void TearDown() override
    {
        unsetenv("TESSALOC_REGISTRY_DIR");
        ScratchDirTest::TearDown();
    }

private:
    const wchar_t* m_product;
};
