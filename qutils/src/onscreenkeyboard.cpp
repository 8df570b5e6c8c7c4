#include <qutils/onscreenkeyboard.h>

#include <qutils/appsettings.h>

namespace qutils {

COnScreenKeyboard::COnScreenKeyboard()
{
    m_enabled = CAppSettings::getInt(QStringLiteral("Options/InvokeOnscreenKeyboard"), 0) != 0;
    const QStringList command =
        QProcess::splitCommand(CAppSettings::getString(QStringLiteral("Options/OnscreenKeyboardCommand"), QString()));
    if (!command.isEmpty()) {
        m_keyboardProgram = command.first();
        m_keyboardArguments = command.mid(1);
    }
}

void COnScreenKeyboard::onFocusIn()
{
    if (!m_enabled || m_launcher.state() != QProcess::NotRunning || m_keyboardProgram.isEmpty())
        return;
    // A failed start just leaves the user without a keyboard.
    m_launcher.start(m_keyboardProgram, m_keyboardArguments, QIODevice::ReadWrite);
}

} // namespace qutils
