#pragma once
// The integration client: another program uses an installed Tessaloc as a fingerprint-matching
// service. The client finds the installation through its uninstall entry, starts the program
// with "/integration" and exchanges one request line and one answer per call over the child's
// standard input and output.
#include <qutils/resultcodes.h>

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <mutex>
#include <string>

class QProcess;

namespace qutils {

class CTessalocAPI : public QObject
{
public:
    // The outcome of testing one photo; also the program's side of the protocol.
    struct SAnalysisResult
    {
        bool matched = false;
        double probability = 0.0;
        double correlation = 0.0;
        Error code = Error::Invalid;
    };

    static constexpr int kDefaultTimeoutMs = 30000;

    // Uninstall entries of the two editions, below "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\".
    static std::wstring uninstallKey64();
    static std::wstring uninstallKey32();
    static std::wstring uninstallKey32Wow();

    // Finds and starts the program; `timeoutMs` bounds the start and every answer.
    CTessalocAPI();
    explicit CTessalocAPI(int timeoutMs);
    // Asks the program to quit and ends it.
    ~CTessalocAPI() override;

    CTessalocAPI(const CTessalocAPI&) = delete;
    CTessalocAPI& operator=(const CTessalocAPI&) = delete;

    // NotInstalled (none, too old, or it did not start), Fatal (no first answer), else the
    // code of the program's first answer: Success when it serves requests.
    Error startStatus() const { return m_startStatus; }

    // The result of loading that fingerprint file in the program; Fatal without an answer or
    // for a path holding ";", CR or LF, which the line protocol cannot carry.
    Error fingerprintStatus(const QString& fingerprintPath);
    // The program's test of the photo against the fingerprint; without an answer (or for a path
    // the protocol cannot carry) matched false, 0, 0 and Fatal.
    SAnalysisResult match(const QString& fingerprintPath, const QString& photoPath);

    // The program the installation's registry entry names, or an empty text with the reason
    // (NotInstalled) when there is no usable entry.
    static QString installedProgram();

private:
    void start();
    bool send(const QString& request);
    QStringList readAnswer();
    // Takes the first answer out of the output read so far, dropping what comes before it.
    static bool takeAnswer(QByteArray& output, QStringList& fields);

    QProcess* m_process = nullptr;
    std::mutex m_lock;
    Error m_startStatus = Error::Invalid;
    int m_timeoutMs = kDefaultTimeoutMs;
    // Answers still owed to requests that timed out; they are dropped when they come.
    int m_lateAnswers = 0;
    // Output read but not yet taken apart.
    QByteArray m_output;
};

} // namespace qutils

Q_DECLARE_METATYPE(qutils::CTessalocAPI::SAnalysisResult)
