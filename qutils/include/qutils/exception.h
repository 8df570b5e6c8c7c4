#pragma once
// The exception qutils code throws, and the throw-site convention: log at error level, rethrow.
#include <QByteArray>
#include <QString>

#include <exception>

namespace qutils {

class CException : public std::exception
{
public:
    enum : int {
        GeneralFailure = 1287,    // 0x507
        CannotStore = 112,        // 0x70
        Cancelled = 1223,         // 0x4C7
        CannotStart = 573,        // 0x23D
        InternalError = 1359      // 0x54F
    };

    CException();
    explicit CException(const QString& message);
    CException(const QString& message, int code);
    CException(const CException&) = default;
    CException& operator=(const CException&) = default;
    ~CException() override;

    // The message in Latin-1; characters Latin-1 cannot hold come out as "?".
    const char* what() const noexcept override;

    QString message() const { return m_message; }
    int code() const { return m_code; }

    static QString tr(const char* text);

private:
    QString m_message;
    QByteArray m_bytes;
    int m_code;
};

// Writes the error-level line of the throw-site convention for the exception being handled.
void logCurrentException(const char* file, int line) noexcept;
// For a handler that goes on after catching anything: a debug-level line with the location and,
// when what was caught is a std::exception, its text.
void logCaught(const char* file, int line) noexcept;

} // namespace qutils

// Wraps a block so that whatever leaves it is logged at error level with this location and
// rethrown unchanged:  QUTILS_TRY { ... } QUTILS_LOG_AND_RETHROW
#define QUTILS_TRY try
#define QUTILS_LOG_AND_RETHROW \
    catch (...) { ::qutils::logCurrentException(__FILE__, __LINE__); throw; }

// Inside a catch block whose handling goes on: QUTILS_LOG_CAUGHT();
#define QUTILS_LOG_CAUGHT() ::qutils::logCaught(__FILE__, __LINE__)

// Throws a CException through the convention.
#define QUTILS_THROW(...) \
    do { QUTILS_TRY { throw ::qutils::CException(__VA_ARGS__); } QUTILS_LOG_AND_RETHROW } while (0)
