#pragma once
// The sandbox the test binary runs in (see main.cpp).
#include <qutils/appinfo.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

namespace testsupport {

QString sandboxRoot();
QString configHome();   // $XDG_CONFIG_HOME
QString dataHome();     // $XDG_DATA_HOME
QString tempHome();     // $TMPDIR
qutils::SInitParams testParams();

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QStringList readLines(const QString& path)
{
    return QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace testsupport
