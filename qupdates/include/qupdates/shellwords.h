#pragma once
// The installer's parameters, given as one text in the settings, split into the words pkexec
// passes on.
#include <QString>
#include <QStringList>

namespace qupdates {

// Splits a parameter text into words as a POSIX shell does, without running one and without
// any expansion: blanks separate words; '...' is literal; in "..." a backslash escapes only
// $ ` " \ and a line end; elsewhere a backslash makes the next character literal; "" and ''
// make an empty word. *ok is false (and the result empty) for an unterminated quote.
QStringList splitShellWords(const QString& text, bool* ok = nullptr);

} // namespace qupdates
