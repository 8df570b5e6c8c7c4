#pragma once
#include <QSaveFile>
#include <QString>

namespace qutils {

// Puts a QSaveFile's bytes in place only when every one of them was written. commit() does not
// see a failed write of the last buffered bytes (a full disk) and would put a cut file in place:
// flushed first, such a failure is seen, the writing is cancelled and the target stays as it was.
// On failure, *error (when given) says why, as the failing write reported it.
bool commitWhole(QSaveFile& file, QString* error = nullptr);

} // namespace qutils
