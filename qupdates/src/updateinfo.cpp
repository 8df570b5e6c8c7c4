#include <qupdates/updateinfo.h>

#include <qutils/appinfo.h>
#include <qutils/debuglog.h>
#include <qutils/exception.h>
#include <qutils/httptasks.h>
#include <qutils/task.h>

#include <basic/environment.h>
#include <basic/query.h>
#include <basic/xml_tree.h>

#include <QCoreApplication>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cwctype>
#include <mutex>

namespace qupdates {

namespace {

// std::stoi's reading without its exceptions: white space skipped, an optional sign, then digits
// up to the first other character. False when no digit follows or the value leaves 32 bits.
bool readLeadingInt(const std::wstring& text, qint32* value)
{
    size_t i = 0;
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
        negative = text[i] == L'-';
        ++i;
    }
    long long v = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        digits = true;
        v = v * 10 + (text[i] - L'0');
        if (v > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    if (!digits)
        return false;
    v = negative ? -v : v;
    if (v > INT_MAX || v < INT_MIN)
        return false;
    *value = static_cast<qint32>(v);
    return true;
}

std::mutex g_limitsLock;
STransferTimeLimits g_limits;

} // namespace

quint32 STransferTimeLimits::installerMs(qint64 size) const
{
    const qint64 rate = std::max<qint64>(1, installerBytesPerSecond);
    const qint64 ms = qint64(installerBaseMs) + std::max<qint64>(0, size) * 1000 / rate;
    return quint32(std::min<qint64>(ms, UINT32_MAX));
}

STransferTimeLimits transferTimeLimits()
{
    std::lock_guard<std::mutex> locker(g_limitsLock);
    return g_limits;
}

void testing::setTransferTimeLimits(const STransferTimeLimits& limits)
{
    std::lock_guard<std::mutex> locker(g_limitsLock);
    g_limits = limits;
}

CUpdateInfo::CUpdateInfo() : m_version{0xFFFFFFFFu, 0xFFFFFFFFu}, m_size(-1) {}

bool CUpdateInfo::fromXml(const QByteArray& body)
{
    if (body.size() > kMaxUpdateDocumentSize) {
        QUTILS_EMPTY_LINE();
        return false;
    }
    CXmlTree tree;
    if (tree.parse(body.constData(), static_cast<uint32_t>(body.size())) != 0)
        return false;
    const CXmlTag* root = tree.root();
    if (!root || CXmlTag::name(root) != L"FENWOLD") {
        QUTILS_EMPTY_LINE();
        return false;
    }
    const CXmlAttribute* format = CXmlTag::findAttribute(root, L"version");
    if (!format || format->value != L"7.0") {
        QUTILS_EMPTY_LINE();
        return false;
    }
    const CXmlTag* program = CXmlTag::findChild(root, L"PROGRAM");
    if (!program) {
        QUTILS_EMPTY_LINE();
        return false;
    }
    CUpdateInfo read;
    read.m_url = CXmlTag::text(program);
    const CXmlAttribute* version = CXmlTag::findAttribute(program, L"version");
    if (!version || !basParseVersion(&read.m_version, version->value.c_str())) {
        QUTILS_EMPTY_LINE();
        return false;
    }
    const CXmlAttribute* size = CXmlTag::findAttribute(program, L"size");
    if (!size) {
        QUTILS_EMPTY_LINE();
        return false;
    }
    // A size of 0 or less would be shown as "-0.0 MB" and give an inverted progress range.
    if (!readLeadingInt(size->value, &read.m_size) || read.m_size <= 0) {
        QUTILS_EMPTY_LINE();
        return false;
    }
    *this = read;
    return true;
}

std::wstring versionToText(uint32_t high, uint32_t low)
{
    wchar_t text[64];
    std::swprintf(text, 64, L"%u.%u.%u.%u", high >> 16, high & 0xFFFFu, low >> 16, low & 0xFFFFu);
    return text;
}

std::wstring productVersionText()
{
    BasVersion version;
    basGetProductVersion(&version);
    return versionToText(version.ms, version.ls);
}

bool hasLocalUpdateArgument(const QStringList& arguments)
{
    return arguments.contains(QStringLiteral("--updates:local"), Qt::CaseSensitive);
}

bool isLocalUpdateChannel()
{
    static const bool local = hasLocalUpdateArgument(QCoreApplication::arguments());
    return local;
}

void appendQueryPart(std::wstring& query, const std::wstring& part)
{
    if (part.empty())
        return;
    if (!query.empty())
        query += L'&';
    query += part;
}

void appendQueryParam(std::wstring& query, const wchar_t* name, const std::wstring& value)
{
    if (!value.empty())
        basAppendQueryParam(query, name, value.c_str());
}

std::wstring buildUpdateRequestPath(bool localChannel)
{
    std::wstring system;
    basAppendOsParam(system);
    basAppendLocaleParams(system);
    std::wstring query;
    appendQueryPart(query, system);

    const auto productCode = static_cast<unsigned char>(qutils::CAppInfo::instance()->productCode());
    appendQueryParam(query, L"Product", productCode ? std::wstring(1, static_cast<wchar_t>(productCode)) : std::wstring());
    if (localChannel)
        appendQueryParam(query, L"oem", kLocalChannelOem);
    appendQueryParam(query, L"build", productVersionText());
    appendQueryParam(query, L"lang", std::to_wstring(static_cast<int>(basGetLanguage())));

    std::wstring path = QString::fromLatin1(kUpdateRequestPath).toStdWString();
    return path + L"?" + query;
}

std::wstring buildUpdateRequestPath()
{
    return buildUpdateRequestPath(isLocalUpdateChannel());
}

void requestUpdateInfo(qutils::CTask* task, CUpdateInfo* target, bool* success, QString* failure, quint32* transferError)
{
    bool ok = false;
    QString why;
    if (transferError)
        *transferError = 0;
    try {
        const QUrl url(QStringLiteral("https://") + QLatin1String(kUpdateServerHost), QUrl::StrictMode);
        // The query goes out as built; a QUrl would turn its "%2E", "%5F" and "%2D" back.
        qutils::SHttpOptions options;
        options.pathAndQuery = QString::fromStdWString(buildUpdateRequestPath()).toUtf8();
        options.maxBodySize = kMaxUpdateDocumentSize;
        options.timeLimitMs = transferTimeLimits().documentMs;
        int status = 0;
        quint32 error = 0;
        QByteArray body;
        qutils::CTaskPtr get = qutils::makeHttpGetTask(url, true, &status, &ok, &body, options, &error);
        // A sub-task, so that a cancel of the caller aborts the request.
        if (task)
            task->runSubTaskSilently(get);
        else
            get->execute();
        if (transferError)
            *transferError = error;
        if (status != 0 && status != 200)
            why = QStringLiteral("the server %1 answered with status %2").arg(url.host(), QString::number(status));
        else if (!ok)
            why = QStringLiteral("the server %1 could not be asked (error %2)").arg(url.host(), QString::number(error));
        else if (!target || !target->fromXml(body))
            why = QStringLiteral("the server's update document was refused");
        ok = why.isEmpty();
    } catch (const std::exception& e) {
        QUTILS_LOG_CAUGHT();
        why = QString::fromLocal8Bit(e.what());
        ok = false;
    } catch (...) {
        QUTILS_LOG_CAUGHT();
        why = QStringLiteral("an unknown error");
        ok = false;
    }
    if (success)
        *success = ok;
    if (failure)
        *failure = why;
}

} // namespace qupdates
