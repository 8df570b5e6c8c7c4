#include <qutils/tessalocapi.h>

#include <qutils/debuglog.h>
#include <qutils/filenames.h>

#include <platform/registry.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <cstdint>
#include <vector>

namespace qutils {

namespace {

const wchar_t kUninstall[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const wchar_t kUninstallWow[] = L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const wchar_t kProduct64[] = L"{7C3E91B4-5A2D-4F08-B6E1-2D94A0C7F513}_is1";
const wchar_t kProduct32[] = L"{3F6A0D82-C91E-4B75-8A3C-E5170B2D96F4}_is1";
constexpr uint32_t kMaxValueBytes = 66000;
const char kAnswerTag[] = "thisIsNotLibraryAnswer";

// A text value of the entry; false when it is missing, too long or not text.
bool readText(const std::wstring& key, const wchar_t* name, QString& out)
{
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (platform::regReadValue(platform::RegRoot::LocalMachine, key, name, &type, data) != platform::kRegOk
        || type != platform::RegString || data.size() > kMaxValueBytes)
        return false;
    std::u16string units(data.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    out = QString::fromUtf16(units.data(), static_cast<int>(units.size()));
    const int end = out.indexOf(QChar(0));
    if (end >= 0)
        out.truncate(end);
    return true;
}

// Leading decimal digits of at most two characters, 0 without any.
int versionPart(const QString& part)
{
    int value = 0;
    for (int i = 0; i < part.size() && i < 2 && part.at(i).isDigit(); ++i)
        value = value * 10 + part.at(i).digitValue();
    return value;
}

bool carriable(const QString& path)
{
    return !path.contains(QLatin1Char(';')) && !path.contains(QLatin1Char('\r')) && !path.contains(QLatin1Char('\n'));
}

int codeOfKey(const QString& key)
{
    return CErrorTable::instance()->value(key);
}

} // namespace

std::wstring CTessalocAPI::uninstallKey64()
{
    return std::wstring(kUninstall) + kProduct64;
}

std::wstring CTessalocAPI::uninstallKey32()
{
    return std::wstring(kUninstall) + kProduct32;
}

std::wstring CTessalocAPI::uninstallKey32Wow()
{
    return std::wstring(kUninstallWow) + kProduct32;
}

QString CTessalocAPI::installedProgram()
{
    std::wstring key;
    for (const std::wstring& candidate : {uninstallKey64(), uninstallKey32Wow(), uninstallKey32()}) {
        if (platform::regOpenKey(platform::RegRoot::LocalMachine, candidate) == platform::kRegOk) {
            key = candidate;
            break;
        }
    }
    if (key.empty())
        return QString();
    QString version;
    if (!readText(key, L"DisplayVersion", version))
        return QString();
    const QStringList parts = version.split(QLatin1Char('.'));
    const int major = versionPart(parts.value(0));
    const int minor = versionPart(parts.value(1));
    // Integration arrived with 1.4.
    if (major < 1 || (major == 1 && minor < 4))
        return QString();
    QString location;
    if (!readText(key, L"InstallLocation", location) || location.isEmpty())
        return QString();
    if (!location.endsWith(QLatin1Char('/')))
        location += QLatin1Char('/');
    return location + QStringLiteral("Tessaloc");
}

CTessalocAPI::CTessalocAPI() : CTessalocAPI(kDefaultTimeoutMs) {}

CTessalocAPI::CTessalocAPI(int timeoutMs) : m_timeoutMs(timeoutMs)
{
    m_process = new QProcess;
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    start();
}

void CTessalocAPI::start()
{
    const QString program = installedProgram();
    if (program.isEmpty()) {
        m_startStatus = Error::NotInstalled;
        return;
    }
    m_process->start(program, {QStringLiteral("/integration")}, QIODevice::ReadWrite);
    if (!m_process->waitForStarted(m_timeoutMs)) {
        m_startStatus = Error::NotInstalled;
        return;
    }
    const QStringList answer = readAnswer();
    m_startStatus = answer.isEmpty() ? Error(Error::Fatal) : Error(codeOfKey(answer.first()));
}

CTessalocAPI::~CTessalocAPI()
{
    if (m_process->state() != QProcess::NotRunning) {
        m_process->write("quitTessaloc\n");
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(m_timeoutMs)) {
            m_process->kill();
            m_process->waitForFinished(m_timeoutMs);
        }
    }
    delete m_process;
}

bool CTessalocAPI::send(const QString& request)
{
    if (m_process->state() != QProcess::Running)
        return false;
    // A path's bytes that are not UTF-8 go as they are: the program opens the file they name.
    const QByteArray bytes = fileNameToBytes(request + QLatin1Char('\n'));
    return m_process->write(bytes) == bytes.size();
}

Error CTessalocAPI::fingerprintStatus(const QString& fingerprintPath)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!carriable(fingerprintPath)) {
        QUTILS_LOG(LevelError) << "Path cannot be sent to the integration program: " << fingerprintPath;
        return Error::Fatal;
    }
    if (!send(QStringLiteral("fingerprintStatus;") + fingerprintPath))
        return Error::Fatal;
    const QStringList answer = readAnswer();
    return answer.isEmpty() ? Error(Error::Fatal) : Error(codeOfKey(answer.first()));
}

CTessalocAPI::SAnalysisResult CTessalocAPI::match(const QString& fingerprintPath, const QString& photoPath)
{
    std::lock_guard<std::mutex> guard(m_lock);
    SAnalysisResult result;
    result.code = Error::Fatal;
    if (!carriable(fingerprintPath) || !carriable(photoPath)) {
        QUTILS_LOG(LevelError) << "Path cannot be sent to the integration program: " << fingerprintPath << " / " << photoPath;
        return result;
    }
    if (!send(QStringLiteral("match;") + fingerprintPath + QLatin1Char(';') + photoPath))
        return result;
    const QStringList answer = readAnswer();
    if (answer.isEmpty())
        return result;
    // The server always sends four fields; missing ones read as 0 and an unknown code.
    result.matched = answer.value(0).toInt() != 0;
    result.probability = answer.value(1).toDouble();
    result.correlation = answer.value(2).toDouble();
    result.code = codeOfKey(answer.value(3));
    return result;
}

QStringList CTessalocAPI::readAnswer()
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // What is already buffered comes first: several answers may have arrived together.
        m_output += m_process->readAll();
        QStringList fields;
        while (takeAnswer(m_output, fields)) {
            if (m_lateAnswers > 0) {
                // The answer to a request that was given up on.
                --m_lateAnswers;
                continue;
            }
            return fields;
        }
        if (m_process->state() != QProcess::Running)
            return QStringList();
        const qint64 remaining = m_timeoutMs - clock.elapsed();
        if (remaining <= 0) {
            ++m_lateAnswers;
            return QStringList();
        }
        m_process->waitForReadyRead(static_cast<int>(remaining));
    }
}

bool CTessalocAPI::takeAnswer(QByteArray& output, QStringList& fields)
{
    static const QByteArray tag(kAnswerTag);
    for (;;) {
        const int at = output.indexOf(tag);
        if (at < 0) {
            // Other output is skipped; only what may be the start of a tag is kept.
            output = output.right(tag.size() - 1);
            return false;
        }
        // Answers end without a line end: one ends at a line end, at the next answer or with
        // what has arrived.
        int end = output.indexOf('\n', at);
        const int next = output.indexOf(tag, at + tag.size());
        if (next >= 0 && (end < 0 || next < end))
            end = next;
        if (end < 0)
            end = output.size();
        QByteArray answer = output.mid(at, end - at);
        output.remove(0, end);
        while (answer.endsWith('\r'))
            answer.chop(1);
        fields = QString::fromUtf8(answer).split(QLatin1Char(';'), Qt::KeepEmptyParts);
        if (fields.first() != QLatin1String(kAnswerTag))
            continue; // the tag ran on into other text
        fields.removeFirst();
        return true;
    }
}

} // namespace qutils
