#pragma once
// Where things live on this system: the running program, the user's folders (XDG), and the
// native form of a wide path.
#include <string>

namespace platform {

// Full path of the running executable (from /proc/self/exe); empty when it cannot be read.
std::string executablePath();
// Folder of the running executable, without a trailing "/".
std::string executableDir();

// $HOME, else the password database's home folder.
std::string homeDir();
// XDG base folders, each without a trailing "/": $XDG_CONFIG_HOME or ~/.config,
// $XDG_DATA_HOME or ~/.local/share, $XDG_DOCUMENTS_DIR or ~/Documents, $TMPDIR or /tmp.
std::string configHome();
std::string dataHome();
std::string documentsDir();
std::string tempDir();
// The name of a product's own folder in tempDir(): the product's folder name and the user id, so
// that users sharing /tmp never share, or take over, each other's folder ("Tessaloc-1000").
std::string userTempFolderName(const std::string& folderName);

// Whether `folder` is, or holds, a folder that the user or the system keeps its own files in:
// "/", the home folder, the XDG configuration, data and documents folders or the system's
// temporary folder, compared once links are resolved. A folder that a program empties or removes
// as its own must be none of them. False for a folder that does not exist.
bool holdsUsersFolders(const std::string& folder);

// Joins two path pieces with exactly one "/".
std::string joinPath(const std::string& a, const std::string& b);

// A wide path as the operating system takes it: the bytes of toFileNameBytes (text.h), UTF-8 but
// for the bytes a name holds that are not. A path in the Windows extended-length form ("\\?\",
// "\\?\UNC\") loses its prefix and has its backslashes turned into "/"; any other path keeps its
// backslashes, which are ordinary characters of a file name here.
std::string nativePath(const std::wstring& path);

} // namespace platform
