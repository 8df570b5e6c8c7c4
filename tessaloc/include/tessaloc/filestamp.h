#pragma once
// What tells one state of a file from another: which file a path led to, and what it held then.
#include <QtGlobal>

struct stat;

// Which file was opened, and in what state: a file changed in place or replaced under the path
// differs in one of these. All zero when there was no file.
struct SFileStamp
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    // Of a file's status (qutils::CInputFile::status); zero in, zero out.
    static SFileStamp of(const struct stat& status);
    // False while the file was modified so lately that a further write could leave every field
    // as it is: file times tick coarsely, by whole seconds on some file systems.
    bool settled() const;
    bool operator==(const SFileStamp& other) const;
    bool operator!=(const SFileStamp& other) const { return !(*this == other); }
};

uint qHash(const SFileStamp& stamp, uint seed = 0);
