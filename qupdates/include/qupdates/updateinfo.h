#pragma once
// The one request sent to the update server and the XML document that answers it: the newest
// version, the size of its installer and the address to download it from.
#include <basic/file_utils.h>

#include <QByteArray>
#include <QMetaType>
#include <QStringList>

#include <cstdint>
#include <string>

namespace qutils {
class CTask;
}

namespace qupdates {

// The update server. Tests reach a local server under this name through the HTTP layer's routes
// and trusted certificate authority (platform::http::testing).
constexpr char kUpdateServerHost[] = "updates.harlune.example";
// Path of the request, before "?" and the query.
constexpr char kUpdateRequestPath[] = "/asp/update7.asp";
// The local channel's value of the "oem" key.
constexpr wchar_t kLocalChannelOem[] = L"YP_WXLQJWNI";
// An update document is a few hundred bytes; anything above this is refused unread.
constexpr int kMaxUpdateDocumentSize = 1024 * 1024;

// Overall time limits of the update's transfers, so that a server that sends a byte now and then
// cannot keep one alive for ever; each ends in its transfer's usual failure.
struct STransferTimeLimits
{
    // The update document.
    quint32 documentMs = 60000;
    // The installer: this long, and its announced size at the slowest rate still taken for a
    // real connection (128 kbit/s).
    quint32 installerBaseMs = 60000;
    quint32 installerBytesPerSecond = 16 * 1024;

    // The limit for an installer of `size` bytes.
    quint32 installerMs(qint64 size) const;
};
// The limits in force.
STransferTimeLimits transferTimeLimits();

namespace testing {
// Other limits, for tests; STransferTimeLimits() brings back the program's.
void setTransferTimeLimits(const STransferTimeLimits& limits);
} // namespace testing

class CUpdateInfo
{
public:
    // Version words all ones, size -1, no address.
    CUpdateInfo();

    // major << 16 | minor and build << 16 | revision.
    BasVersion version() const { return m_version; }
    // Installer size in bytes; positive once a document was read.
    qint32 size() const { return m_size; }
    std::wstring url() const { return m_url; }

    // Reads an update document. All or nothing: a refused document leaves the record as it
    // was. Refused: more than kMaxUpdateDocumentSize bytes, XML that does not parse (a cut one
    // included), a root other than FENWOLD with version "7.0", no PROGRAM child, a PROGRAM
    // version that is not four parts of 0..65535, and a size that is missing, not a number
    // (leading white space is skipped and reading stops at the first non-digit, so "123abc" is
    // 123), outside 32 bits, or 0 or less. The address is the PROGRAM element's text, empty
    // when the element holds more than one text. Never throws.
    bool fromXml(const QByteArray& body);

private:
    BasVersion m_version;
    qint32 m_size;
    std::wstring m_url;
};

// "%u.%u.%u.%u" of the packed words.
std::wstring versionToText(uint32_t high, uint32_t low);
// The version this program reports to the server: the general library's product version.
std::wstring productVersionText();

// True when the arguments hold "--updates:local" as a whole argument (case-sensitive).
bool hasLocalUpdateArgument(const QStringList& arguments);
// hasLocalUpdateArgument of the program's command line, decided on the first call.
bool isLocalUpdateChannel();

// Appends a non-empty part, after "&" unless the query is empty.
void appendQueryPart(std::wstring& query, const std::wstring& part);
// Appends name=encoded value unless the value is empty.
void appendQueryParam(std::wstring& query, const wchar_t* name, const std::wstring& value);

// kUpdateRequestPath + "?" + the query: os, cc, lc, tz (each when the system tells it),
// Product, oem (only on the local channel), build, lang.
std::wstring buildUpdateRequestPath(bool localChannel);
std::wstring buildUpdateRequestPath();

// Asks the update server for its document over HTTPS and reads it into `target`; `success`
// says whether both worked, and `failure` (may be null) why not: the server's status, the
// transfer's error number or a refused document; `error` (may be null) the transfer's error
// number (platform/http.h), 0 when the transfer worked. At most kMaxUpdateDocumentSize bytes are
// read, within the document's time limit. A cancel of `task` (may be null) aborts the request.
// Never throws.
void requestUpdateInfo(qutils::CTask* task, CUpdateInfo* target, bool* success, QString* failure = nullptr,
                       quint32* error = nullptr);

} // namespace qupdates

Q_DECLARE_METATYPE(qupdates::CUpdateInfo)
