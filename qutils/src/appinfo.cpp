#include <qutils/appinfo.h>

#include <qutils/appsettings.h>
#include <qutils/debuglog.h>
#include <qutils/filenames.h>
#include <qutils/question.h>
#include <qutils/temporaryfiles.h>
#include <qutils/tessalocapi.h>
#include <qutils/utilities.h>

#include "internal.h"

#include <basic/environment.h>
#include <basic/library.h>
#include <basic/settings_manager.h>
#include <platform/folderclaim.h>
#include <platform/paths.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QMetaType>
#include <QTextBlock>
#include <QTextCursor>

#include <memory>

namespace qutils {

namespace {

const char* const InstanceLockName = ".instances.lock";

SInitParams& keptParams()
{
    static SInitParams* params = new SInitParams;
    return *params;
}

std::unique_ptr<platform::FolderClaim>& tempClaim()
{
    static std::unique_ptr<platform::FolderClaim> claim;
    return claim;
}

} // namespace

// ---------------------------------------------------------------------------------------------

CVersion::CVersion() : CVersion(-1, -1, -1, -1) {}

CVersion::CVersion(int major, int minor, int build, int revision)
    : m_major(major), m_minor(minor), m_build(build), m_revision(revision)
{
    updateText();
}

CVersion::CVersion(quint32 high, quint32 low)
    : CVersion(static_cast<int>(high >> 16), static_cast<int>(high & 0xFFFF),
               static_cast<int>(low >> 16), static_cast<int>(low & 0xFFFF))
{
}

CVersion CVersion::fromString(const QString& text, bool* ok)
{
    const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() != 4) {
        if (ok)
            *ok = false;
        return CVersion(0, 0, 0, 0);
    }
    bool all = true;
    int numbers[4];
    for (int i = 0; i < 4; ++i) {
        bool converted = false;
        numbers[i] = parts.at(i).toInt(&converted, 10);
        if (!converted)
            numbers[i] = 0;
        all = all && converted;
    }
    if (ok)
        *ok = all;
    return CVersion(numbers[0], numbers[1], numbers[2], numbers[3]);
}

bool CVersion::operator<(const CVersion& other) const
{
    if (m_major != other.m_major)
        return m_major < other.m_major;
    if (m_minor != other.m_minor)
        return m_minor < other.m_minor;
    if (m_build != other.m_build)
        return m_build < other.m_build;
    return m_revision < other.m_revision;
}

bool CVersion::operator==(const CVersion& other) const
{
    return m_major == other.m_major && m_minor == other.m_minor && m_build == other.m_build
        && m_revision == other.m_revision;
}

void CVersion::updateText()
{
    m_text = QStringLiteral("%1.%2.%3.%4").arg(m_major).arg(m_minor).arg(m_build).arg(m_revision);
}

// ---------------------------------------------------------------------------------------------

QString programFolderFrom(const QString& programPath)
{
    QString folder = programPath;
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    folder = QDir::cleanPath(folder);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

CAppInfo::CAppInfo()
{
    const SInitParams& params = initParams();
    m_name = params.name;
    m_displayName = params.displayName;
    m_version = params.version;
    m_productCode = params.productCode;
    m_url = params.url;
    m_logsFolder = toQString(basGetLogsPath());
    m_programFolder = programFolderFrom(toQString(basGetProgramPath()));
    m_maxLogSize = internal::readMaxLogSize();
}

QString CAppInfo::fullVersionText() const
{
    return versionText() + QStringLiteral(" (x64)");
}

QString CAppInfo::aboutText() const
{
    const QString component = QStringLiteral("%1.%2.%3.%4").arg(9).arg(0).arg(1).arg(21996);
    QString html;
    html += QStringLiteral("<span style=\"font-size:18px\"><b>%1</b></span><br/>").arg(m_displayName.toHtmlEscaped());
    html += QStringLiteral("<b>Version %2</b><br/>").arg(versionText());
    html += QStringLiteral("Morvick %3<br/>").arg(component);
    html += QStringLiteral("<p>Copyright &copy; Harlune. <a href=\"%1\">%1</a></p>").arg(m_url.toHtmlEscaped());
    html += QStringLiteral("<p>") + QCoreApplication::translate("CAppInfo", "This product uses the following 3rd party technologies:")
        + QStringLiteral("</p>");
    for (const char* name : {"Qt", "OpenCV", "Boost", "OpenSSL", "expat", "zlib", "libcurl"})
        html += QStringLiteral("<b>%1</b><br/>").arg(QLatin1String(name));
    return html;
}

// ---------------------------------------------------------------------------------------------

const SInitParams& initParams()
{
    const SInitParams& params = keptParams();
    QUTILS_CHECK(!params.name.isEmpty() && !params.displayName.isEmpty() && !params.mutexName.isEmpty());
    return params;
}

QDir applicationDir()
{
    return QDir(fileNameFromBytes(QByteArray::fromStdString(platform::executableDir())));
}

namespace internal {

qint64 debugLogSizeLimit()
{
    // The application information copies the kept record: not before init has run.
    if (keptParams().name.isEmpty())
        return CDebugLog::DefaultMaxLogSize;
    return CAppInfo::instance()->maxLogSize();
}

bool isOwnTempFolder(const QString& path, const QString& folderName)
{
    if (path.isEmpty() || folderName.isEmpty() || folderName == QLatin1String(".") || folderName == QLatin1String("..")
        || folderName.contains(QLatin1Char('/')))
        return false;
    const QFileInfo info(path);
    if (!info.isAbsolute() || !info.isDir() || info.isSymLink())
        return false;
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || QFileInfo(canonical).fileName() != folderName)
        return false;
    // Never one of the user's or the system's own folders, nor one that holds them.
    return !platform::holdsUsersFolders(fileNameToBytes(canonical).toStdString());
}

void emptyFolder(const QString& path, const QStringList& keep)
{
    const QFileInfoList entries = QDir(path).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink() || keep.contains(entry.fileName()))
            continue;
        if (entry.isDir()) {
            if (!QDir(entry.absoluteFilePath()).removeRecursively())
                QUTILS_EMPTY_LINE();
        } else if (!QFile::remove(entry.absoluteFilePath())) {
            QUTILS_EMPTY_LINE();
        }
    }
}

std::unique_ptr<platform::FolderClaim> claimTempFolder(const QString& path, const QString& folderName, bool* emptied)
{
    if (emptied)
        *emptied = false;
    if (!isOwnTempFolder(path, folderName)) {
        QUTILS_EMPTY_LINE();
        return nullptr;
    }
    auto claim = std::make_unique<platform::FolderClaim>(fileNameToBytes(path).toStdString(), InstanceLockName);
    if (claim->isValid() && claim->isExclusive()) {
        emptyFolder(path, {QLatin1String(InstanceLockName), QLatin1String(kBasTempFolderLock)});
        if (emptied)
            *emptied = true;
    }
    // From now on other instances see this one using the folder.
    claim->share();
    return claim;
}

qint64 readMaxLogSize()
{
    uint32_t value = 0;
    CSettingsManager* settings = basGetSettingsManager();
    // A limit of 0 would move the file aside before every line and keep only the last one.
    if (settings && settings->getUInt32(kSettingMaxLogSize, &value) == 0 && value > 0)
        return static_cast<qint64>(value);
    return CDebugLog::DefaultMaxLogSize;
}

QString productName()
{
    const QString name = keptParams().name;
    return name.isEmpty() ? QStringLiteral("Tessaloc") : name;
}

} // namespace internal

void init(const SInitParams& params)
{
    // Before any folder or file name is read.
    installFileNameCodec();
    keptParams() = params;
    basInitialize(toWString(params.name).c_str(), toWString(params.displayName).c_str(), params.productCode != 0);
    qRegisterMetaType<CQuestionBasePtr>("qutils::CQuestionBasePtr");
    qRegisterMetaType<QTextCursor>("QTextCursor");
    qRegisterMetaType<QTextBlock>("QTextBlock");
    qRegisterMetaType<CTessalocAPI::SAnalysisResult>("qutils::CTessalocAPI::SAnalysisResult");
    CDebugLog::instance();
    const QByteArray ownFolder = QByteArray::fromStdString(
        platform::userTempFolderName(fileNameToBytes(toQString(basGetFolderName())).toStdString()));
    tempClaim() = internal::claimTempFolder(toQString(basGetTempPath()), fileNameFromBytes(ownFolder), nullptr);
}

void releaseTempFolder()
{
    CFolderRemovals::instance().finish();
    tempClaim().reset();
    basReleaseTempFolder();
}

int deinit()
{
    CAppSettings::release();
    // Before the temporary folder is let go, which its last user empties.
    CFolderRemovals::instance().finish();
    tempClaim().reset();
    return static_cast<int>(basDestroy());
}

} // namespace qutils
