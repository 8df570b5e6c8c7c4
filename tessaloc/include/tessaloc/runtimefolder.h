#pragma once
// Without XDG_RUNTIME_DIR, Qt makes <temporary folder>/runtime-<user> for the program (and for
// the converters it starts) and leaves it behind. A run that made it removes it at its end, when
// nothing else was put there: rmdir takes only an empty folder and follows no link.
#include <QByteArray>

class CDefaultRuntimeFolder
{
public:
    CDefaultRuntimeFolder();
    ~CDefaultRuntimeFolder() { remove(); }
    CDefaultRuntimeFolder(const CDefaultRuntimeFolder&) = delete;
    CDefaultRuntimeFolder& operator=(const CDefaultRuntimeFolder&) = delete;

    void remove();

private:
    QByteArray m_path;
};
