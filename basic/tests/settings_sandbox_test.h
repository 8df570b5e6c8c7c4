/*
 * Points the process at a throwaway home through environment variables, then forms the library's
 * folders and product key path and hands the key path to the settings manager after clearing its
 * registrations. The environment, the folders and the manager are shared by the whole process, so
 * tests using this fixture must not overlap within one process.
 */
#pragma once
// A test fixture whose user has a fresh home folder and registry: the library's folders and the
// settings manager point there, nothing is registered yet, and all of it goes away afterwards.
#include "basic/environment.h"
#include "basic/settings_manager.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include <stdlib.h>

class SettingsSandboxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and the
        // path is copied into home after the call.
        std::string tmpl = platform::joinPath(platform::tempDir(), "b1setXXXXXX");
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        home = tmpl;
        const char* h = std::getenv("HOME");
        oldHome = h ? h : "";
        setenv("HOME", home.c_str(), 1);
        setenv("TESSALOC_REGISTRY_DIR", (home / "registry").c_str(), 1);
        unsetenv("XDG_DOCUMENTS_DIR");
        auto& env = basEnvironment();
        env.folders = basFormFolders(L"/opt/tl/", L"Tessaloc");
        env.productKeyPath = basFormProductKeyPath(L"Tessaloc");
        docs = platform::nativePath(env.folders.DocumentsPath);
        std::filesystem::create_directories(docs);
        settings = basGetSettingsManagerImpl();
        settings->clearRegistrations();
        settings->setRegistryBasePath(env.productKeyPath);
    }
    void TearDown() override
    {
        settings->clearRegistrations();
        settings->loadIni(L"");
        setenv("HOME", oldHome.c_str(), 1);
        unsetenv("TESSALOC_REGISTRY_DIR");
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    std::filesystem::path iniPath() const { return docs / "Settings.ini"; }
    // The temporary stream closes the file at the end of the statement, so the bytes can be read
    // back as soon as this returns.
    void writeIni(const std::string& text) { std::ofstream(iniPath(), std::ios::binary) << text; }
    std::string readIni() const
    {
        std::ifstream in(iniPath(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::filesystem::path home, docs;
    std::string oldHome;
    CSettingsManagerImpl* settings = nullptr;
};
