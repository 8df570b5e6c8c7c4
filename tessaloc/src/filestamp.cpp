#include <tessaloc/filestamp.h>

#include <QHashFunctions>

#include <sys/stat.h>
#include <time.h>

SFileStamp SFileStamp::of(const struct stat& st)
{
    SFileStamp stamp;
    stamp.device = quint64(st.st_dev);
    stamp.inode = quint64(st.st_ino);
    stamp.size = qint64(st.st_size);
    stamp.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // Set by the system on every change, even when the modification time is put back.
    stamp.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return stamp;
}

bool SFileStamp::settled() const
{
    // Longer than the coarsest tick of the file systems a file may lie on (FAT: 2 s).
    const qint64 settleNs = 3000000000;
    if (device == 0 && inode == 0)
        return true;
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec - modifiedNs > settleNs;
}

bool SFileStamp::operator==(const SFileStamp& other) const
{
    return device == other.device && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs
        && changedNs == other.changedNs;
}

uint qHash(const SFileStamp& stamp, uint seed)
{
    const quint64 fields[] = {stamp.device, stamp.inode, quint64(stamp.size), quint64(stamp.modifiedNs),
                              quint64(stamp.changedNs)};
    return qHashBits(fields, sizeof(fields), seed);
}
