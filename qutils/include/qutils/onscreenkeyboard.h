#pragma once
// Brings up an on-screen keyboard when a text field gains focus, on touch machines. Off unless
// the setting "Options/InvokeOnscreenKeyboard" is non-zero and a keyboard program is configured
// in "Options/OnscreenKeyboardCommand" (a program and its arguments, started without a shell).
// Both are read once, at first use.
#include <qutils/singleton.h>

#include <QProcess>
#include <QString>
#include <QStringList>

namespace qutils {

class COnScreenKeyboard : public CSingleton<COnScreenKeyboard>
{
public:
    // Starts the keyboard unless it is off or the one started before still runs.
    void onFocusIn();
    void onFocusOut() {}
    bool isEnabled() const { return m_enabled; }

private:
    friend class CSingleton<COnScreenKeyboard>;
    COnScreenKeyboard();

    bool m_enabled = false;
    QString m_keyboardProgram;
    QStringList m_keyboardArguments;
    QProcess m_launcher;
};

} // namespace qutils
