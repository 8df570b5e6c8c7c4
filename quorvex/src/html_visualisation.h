#pragma once
// A folder a browser-based viewer can show for an engine JSON result: the viewer resources,
// a thumbnail of every photo and data/data.txt ("var JSON = " and the result, each image's
// result carrying its thumbnail's relative path). get_html_visualization is declared in
// quorvex/quorvex.h.
#include <string>

// Writes the bytes to path in full. With replace set they go to a temporary file beside it that
// is renamed over path only when complete, so a failure never leaves a truncated file behind.
// Without replace the file is written in place and, when it is a plain file, removed again
// after a failure. False on any failure (open, short write, flush, close, rename).
bool write_whole_file(const std::wstring& path, const std::string& bytes, bool replace);
