#pragma once
// The help pages installed beside the program: where they are and how their text is prepared
// for the help view.
#include <QString>

#include <optional>

namespace helppage {

// What the help's placeholder shows.
inline const char* const PlaceholderValue = "2017";

// Help/index.html in the folder of the running program.
QString indexPath();

// Fills the help's one placeholder, "%1", with the value. Only that placeholder is replaced:
// other percent signs, "%2" or a percent-escape such as "%1F" in a link stay as they are, and
// the value is inserted as it stands.
QString fillPlaceholder(const QString& html, const QString& value);

// The page's text, read as UTF-8, with its placeholder filled; nothing when the file cannot be
// opened.
std::optional<QString> readPage(const QString& path);

} // namespace helppage
