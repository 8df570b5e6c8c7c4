#pragma once
// What the engine's tests share besides the common update test support: the sandbox (see
// main.cpp) and the running version.
#include "update_test_support.h"

#include <qutils/appinfo.h>

#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace testsupport {

QString sandboxRoot();
// The version the tests' program runs as.
qutils::CVersion runningVersion();

} // namespace testsupport
