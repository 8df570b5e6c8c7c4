#pragma once
// File names are bytes. In a QString (and in the wide text handed to the engine) a name's bytes
// that are not UTF-8 are held as the lone surrogates U+DC80..U+DCFF, one per byte (see
// platform/text.h), so that every file is opened by the very bytes that name it and never by a
// look-alike. Qt reaches the file system through its locale codec; installFileNameCodec makes
// that codec keep those bytes, so QDir, QFileInfo, QFile, QImageReader and QProcess all follow.
#include <QByteArray>
#include <QString>
#include <QUrl>

namespace qutils {

// Makes Qt's locale codec UTF-8 that carries undecodable bytes as above, whatever the locale
// says. Called once at start, before any file name is read; later calls change nothing.
void installFileNameCodec();

// A name's bytes as text and back, whether or not the codec is installed.
QString fileNameFromBytes(const QByteArray& bytes);
QByteArray fileNameToBytes(const QString& name);

// The path made absolute as the kernel resolves it for this process: a relative path is put
// after the working folder's name and nothing is cleaned as text, since the kernel follows a link
// before it applies a ".." after it ("link/../x" is not "x") and refuses "file/." and "file/".
// Empty stays empty. Qt's absoluteFilePath() cleans, so it may name another file.
QString absolutePathAsWritten(const QString& path);

// The path by which to open the file it names: an absolute path as it is, a relative one still
// relative to the working folder, as the kernel resolves it, with "./" in front so that Qt takes
// no leading ":" for one of its resources. Put after the working folder's name, a relative path
// may pass what one path can hold (PATH_MAX) while it opens from the folder at any depth. Empty
// stays empty.
QString pathToOpen(const QString& path);

// A file name or path as a person reads it. Where it holds bytes that are not UTF-8, each is
// written as \xHH (upper-case hex) and a backslash that would read as the start of such an
// escape is doubled; any other name, a valid UTF-8 one with backslashes too, is left as it is.
// Two different names never read the same.
QString readableFileName(const QString& name);

// A name as the program shows it: spaces at either end cannot be seen, yet two files may differ
// by them alone, so each of them shows as an open box (U+2423).
QString visibleEdgeSpaces(const QString& name);

// A file:// address of an absolute path that keeps its bytes: QUrl::fromLocalFile would re-encode
// those that are not UTF-8 and send a desktop program to another file.
QUrl fileUrl(const QString& path);

// The inverse: the local path whose bytes a file:// address names once its percent-escapes are
// undone, where QUrl::toLocalFile would read them as UTF-8 and name another file. Empty for an
// address of another scheme or of another host.
QString localFileOf(const QUrl& url);

} // namespace qutils
