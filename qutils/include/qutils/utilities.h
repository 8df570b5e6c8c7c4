#pragma once
// Small general tools: file-name wildcards as one regular expression, and conversions between
// QString and std::wstring at the boundary to the general library.
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringRef>
#include <QTextStream>

#include <string>

namespace qutils {

// "^((p1)|(p2)...)$", case-insensitive: each pattern loses a trailing ".*", is escaped, and its
// "*" and "?" become ".*" and ".". An empty set matches only the empty text.
QRegularExpression wildcardsToRegExp(QSet<QString> patterns);
bool matchesRegExp(const QRegularExpression& expression, const QString& text);

// Up to the first null character. A lone surrogate, such as a byte of a file name that is not
// UTF-8 (filenames.h), is kept as it is both ways; a surrogate pair is one wide character.
QString toQString(const std::wstring& text);
std::wstring toWString(const QString& text);
// Every unit or character, null characters included.
QString toQString(const wchar_t* text, size_t count);
std::wstring toWString(const QChar* units, int count);

} // namespace qutils

