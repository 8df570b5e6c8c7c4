#pragma once
// Configuration step of the engine: config/config.ini and one language file under the host
// program's folder fill two process-wide option maps (quorvex_init_config and the getters are
// declared in quorvex/quorvex.h).
#include <string>

// The folder that holds config/, languages/, misc/ and pdf_visualiser: the host program's
// folder, unless a test has pointed the engine at another one.
std::wstring engine_install_folder();
// Test hook: an empty folder restores the host program's folder.
void set_engine_install_folder_for_tests(const std::wstring& folder);
