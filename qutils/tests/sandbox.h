#pragma once
// The sandbox the test binary runs in (see main.cpp).
#include <qutils/appinfo.h>
#include <qutils/debuglog.h>

#include "testfiles.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <ostream>

// Readable QStrings in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace testsupport {

QString sandboxRoot();
QString configHome();   // $XDG_CONFIG_HOME
QString dataHome();     // $XDG_DATA_HOME
QString tempHome();     // $TMPDIR
qutils::SInitParams testParams();

} // namespace testsupport
