// Set-up and tear-down of the library log from the settings, for the library start and stop.
#include "basic/log.h"
#include "basic/settings_manager.h"
#include "basic/system_utils.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {
constexpr uint32_t kDefaultMaxLogSize = 4194304;

// "<program>.log": the program's file name with its extension (if any) replaced.
std::wstring logFileName()
{
    std::string exe = platform::executablePath();
    auto slash = exe.rfind('/');
    std::string name = slash == std::string::npos ? exe : exe.substr(slash + 1);
    if (name.empty())
        name = "basic";
    auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return platform::fromUtf8(name + ".log");
}
} // namespace

uint32_t basReadMaxLogSizeSetting()
{
    uint32_t size = 0;
    if (basGetSettingsManager()->getUInt32(kSettingMaxLogSize, &size) != 0)
        return kDefaultMaxLogSize;
    return size;
}

int basLogStart()
{
    CSettingsManager* settings = basGetSettingsManager();
    uint32_t maxSize = kDefaultMaxLogSize, enabled = 0, level = 0;
    if (settings->getUInt32(kSettingMaxLogSize, &maxSize) != 0)
        maxSize = kDefaultMaxLogSize;
    if (settings->getUInt32(kSettingEnableLogging, &enabled) != 0)
        enabled = 0;
    settings->getUInt32(kSettingLogLevel, &level); // read for its side effects on the chain only
    basSetMaxLogSize(maxSize);

    CLogger* logger = nullptr;
    basGetLogger(&logger);
    int err = logger->initialize();
    if (enabled != 0)
        logger->setGlobalLimit(1000);
    if (err)
        return err;

    auto* writer = new CFileLogWriter(logFileName());
    logger->addWriter(0, writer);
    logger->registerModule("frmwork", kBasLogModuleFramework, LogLevelInformation);
    basSetLogReady(true);

    std::string os;
    if (int osErr = basGetOsDescription(os))
        basLog(LogLevelError, "Unable to obtain OS version, error 0x%08X", static_cast<unsigned>(osErr));
    else
        basLog(LogLevelInformation, "OS: %s", os.c_str());
    return 0;
}

void basLogStop()
{
    CLogger* logger = nullptr;
    basGetLogger(&logger);
    // Silence the API first so nothing is queued behind the stop.
    basSetLogReady(false);
    logger->closeAllWriters();
    logger->shutdown();
}
