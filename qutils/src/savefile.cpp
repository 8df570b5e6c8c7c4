#include "qutils/savefile.h"

namespace qutils {

bool commitWhole(QSaveFile& file, QString* error)
{
    if (!file.flush()) {
        // Read before cancelling, which puts its own text in its place.
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace qutils
