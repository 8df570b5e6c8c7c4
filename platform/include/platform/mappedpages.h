#pragma once
// Pages of a file mapping that a reader has gone through. Every page of a mapping that is read
// stays in the process's resident memory (as top counts it) until the mapping ends, so a reader
// that goes through a large file front to back would hold all of it; given back as it goes, the
// pages stay in the page cache only, and a later read there maps them in again.
#include <cstddef>

namespace platform {

// Gives back the pages of the mapping that starts at `mapping` (page-aligned, as mmap returns it)
// which hold its bytes [from, to), but for the page holding `to`, which the reader may not have
// finished. Only for a read-only mapping of a file, never written: memory of the process's own
// would lose its contents.
void releaseReadPages(const void* mapping, std::size_t from, std::size_t to);

// The bytes of the calling process's mappings of the file at `path` that are resident now; -1
// when that cannot be read.
long long residentBytesOfFile(const char* path);

} // namespace platform
