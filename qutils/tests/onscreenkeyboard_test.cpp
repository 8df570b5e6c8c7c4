// The on-screen keyboard launcher: off by default, one keyboard at a time.
#include "sandbox.h"

#include <qutils/appsettings.h>
#include <qutils/onscreenkeyboard.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

using namespace qutils;

namespace {

struct KeyboardCase
{
    const char* name;
    int enabled;          // -1: setting absent
    bool withCommand;
    int expectedStarts;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const KeyboardCase& c, std::ostream* out)
{
    *out << c.name;
}

class OnScreenKeyboard : public ::testing::TestWithParam<KeyboardCase>
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    void TearDown() override
    {
        COnScreenKeyboard::release();
        CAppSettings::remove(QStringLiteral("Options/InvokeOnscreenKeyboard"));
        CAppSettings::remove(QStringLiteral("Options/OnscreenKeyboardCommand"));
    }
    QTemporaryDir m_dir;
};

TEST_P(OnScreenKeyboard, StartsOnlyWhenSwitchedOnAndConfigured)
{
    const KeyboardCase& c = GetParam();
    // The keyboard stand-in notes each start and stays up for a second.
    const QString log = m_dir.filePath(QStringLiteral("starts"));
    QFile script(m_dir.filePath(QStringLiteral("keyboard")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\necho \"$1\" >> '%1'\nsleep 1\n").arg(log).toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    if (c.enabled >= 0) {
        ASSERT_TRUE(CAppSettings::setInt(QStringLiteral("Options/InvokeOnscreenKeyboard"), c.enabled));
    }
    if (c.withCommand) {
        ASSERT_TRUE(CAppSettings::setString(QStringLiteral("Options/OnscreenKeyboardCommand"),
                                            QStringLiteral("\"%1\" --docked").arg(script.fileName())));
    }
    COnScreenKeyboard* keyboard = COnScreenKeyboard::instance();
    EXPECT_EQ(keyboard->isEnabled(), c.enabled > 0);
    keyboard->onFocusIn();
    QThread::msleep(300);
    keyboard->onFocusOut();
    keyboard->onFocusIn(); // the first keyboard still runs
    QThread::msleep(300);
    const QStringList starts = testsupport::readLines(log);
    EXPECT_EQ(starts.size(), c.expectedStarts);
    if (!starts.isEmpty()) {
        EXPECT_EQ(starts.first(), QStringLiteral("--docked"));
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, OnScreenKeyboard,
                         ::testing::Values(KeyboardCase{"Absent", -1, true, 0}, KeyboardCase{"Zero", 0, true, 0},
                                           KeyboardCase{"OnWithoutCommand", 1, false, 0},
                                           KeyboardCase{"OnWithCommand", 1, true, 1}),
                         [](const ::testing::TestParamInfo<KeyboardCase>& info) { return std::string(info.param.name); });

} // namespace
