#pragma once
// What the program's benchmarks share: the shared photos, and a sandbox for the user's folders.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfoList>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>

namespace tessaloc_bench {

// The 26 photos of <data>/dresden/ff-jpg and nat-jpg in name order; empty unless all are there.
inline QFileInfoList sharedPhotos()
{
    QFileInfoList photos;
    for (const char* folder : {"ff-jpg", "nat-jpg"})
        photos += QDir(QStringLiteral(TESSALOC_TEST_DATA_DIR "/dresden/") + QLatin1String(folder))
                      .entryInfoList({QStringLiteral("*.JPG")}, QDir::Files, QDir::Name);
    return photos.size() == 26 ? photos : QFileInfoList();
}

// Points the user's configuration, data and documents folders into `sandbox`, so that a run
// never reads or writes the real ones.
inline void useSandbox(const QTemporaryDir& sandbox)
{
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR"})
        setenv(name, sandbox.path().toUtf8().constData(), 1);
}

// A field of /proc/self/status ("VmRSS", "VmHWM"), or of another process's, in bytes; -1 when it
// cannot be read.
inline qint64 statusBytes(const char* field, qint64 pid = 0)
{
    QFile status(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(QByteArray(field) + ':'))
            return line.mid(int(qstrlen(field)) + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

} // namespace tessaloc_bench
