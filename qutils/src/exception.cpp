/*
 * Keeps an exception's text twice, as a QString and as Latin-1 bytes for what(), next to an
 * integer code. The two log functions rethrow the exception in flight to learn its type and write
 * its text. Both swallow whatever fails inside them, so a handler can call them without a second
 * exception getting out.
 */
#include <qutils/exception.h>

#include <qutils/debuglog.h>

#include <QCoreApplication>

namespace qutils {

CException::CException() : m_code(GeneralFailure) {}

CException::CException(const QString& message) : CException(message, GeneralFailure) {}

CException::CException(const QString& message, int code)
    : m_message(message), m_bytes(message.toLatin1()), m_code(code)
{
}

CException::~CException() = default;

const char* CException::what() const noexcept
{
    // The pointer leads into m_bytes, so it is good only while this exception object lives.
    return m_bytes.constData();
}

QString CException::tr(const char* text)
{
    return QCoreApplication::translate("CException", text);
}

void logCurrentException(const char* file, int line) noexcept
{
    try {
        // The bare throw needs an exception that is being handled; with none, std::terminate ends
        // the process. logCaught tests for one first.
        try {
            throw;
        } catch (const CException& e) {
            *logLine(LevelError, file, line)
                << "[EXC] " << e.message()
                << QStringLiteral(" (0x%1)").arg(static_cast<quint32>(e.code()), 8, 16, QLatin1Char('0'));
        } catch (const std::exception& e) {
            *logLine(LevelError, file, line) << "[EXC] " << QString::fromLocal8Bit(e.what());
        } catch (...) {
            *logLine(LevelError, file, line) << "[EXC] " << "Unknown exception";
        }
    } catch (...) {
        // Logging must never replace the exception being reported.
    }
}

void logCaught(const char* file, int line) noexcept
{
    try {
        QString text;
        if (const std::exception_ptr caught = std::current_exception()) {
            try {
                std::rethrow_exception(caught);
            } catch (const std::exception& e) {
                text = QString::fromLocal8Bit(e.what());
            } catch (...) {
            }
        }
        *logLine(LevelDebug, file, line) << text;
    } catch (...) {
    }
}

} // namespace qutils
