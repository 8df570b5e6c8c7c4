#pragma once
// Creating folders the way this program's own folders are made.
#include <string>

namespace platform {

// Creates `path` and its missing parents, each with mode 0700 (private to the user, as the XDG
// base folders want); folders that exist are left as they are. 0, or the errno of the failing
// step (ENOENT for an empty path).
int makeFolders(const std::string& path);

} // namespace platform
