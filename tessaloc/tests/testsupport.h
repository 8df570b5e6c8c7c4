#pragma once
// Shared helpers of the application's tests: the sandbox, the real photos, a learned
// fingerprint and a fingerprint whose match is scripted.
#include "analysisresult.h"
#include "testfiles.h"

#include <tessaloc/fingerprint.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray& bytes, std::ostream* out)
{
    *out << '"' << bytes.toStdString() << '"';
}

namespace testsupport {

QString sandboxRoot();

// The ten flat fields <data>/dresden/ff-jpg/Nikon_D70_<device>_*.JPG in name order; empty
// when there are not ten.
QFileInfoList flatFields(int device);
inline bool havePhotos()
{
    return !flatFields(0).isEmpty() && !flatFields(1).isEmpty();
}

// The fingerprint file learned once per test process from the first five flat fields of
// device 0; empty when learning failed.
QString learnedFingerprintFile();

// Asks the running program to end with a signal, and expects it to end by itself with status 0,
// leaving nothing in `temporaryFolder`.
void expectPoliteEnd(QProcess& program, int signal, const QString& temporaryFolder);

// A fingerprint whose match is a given function; the record is a few opaque bytes.
class CScriptedFingerprint : public CFingerprint
{
public:
    typedef std::function<SAnalysisResult(const QFileInfo&)> Script;
    explicit CScriptedFingerprint(Script script)
        : CFingerprint(FingerprintProperties(), QByteArray("record")), m_script(std::move(script))
    {
    }
    SAnalysisResult match(const QFileInfo& photo, bool, const std::atomic<bool>*) const override
    {
        ++m_calls;
        return m_script(photo);
    }
    int calls() const { return m_calls.load(); }

private:
    Script m_script;
    mutable std::atomic<int> m_calls{0};
};

} // namespace testsupport
