#include "guitest.h"

#include <qcontrols/classicbutton.h>
#include <qcontrols/modaldialogtemplate.h>
#include <qutils/debuglog.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>

namespace guitest {

QByteArray readFile(const QString& path)
{
    return testsupport::readAll(path);
}

QString writeTempFile(const QString& name, const QByteArray& content)
{
    const QString folder = sandboxRoot() + QStringLiteral("/tmp/files");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    return testsupport::writeFile(path, content) ? path : QString();
}

ModalAnswer::ModalAnswer(std::function<void(QWidget*)> act, int timeoutMs)
    : ModalAnswer(nullptr, std::move(act), timeoutMs)
{
}

ModalAnswer::ModalAnswer(std::function<bool(QWidget*)> matches, std::function<void(QWidget*)> act, int timeoutMs)
    : m_matches(std::move(matches)), m_act(std::move(act))
{
    connect(&m_poll, &QTimer::timeout, this, &ModalAnswer::poll);
    connect(&m_guard, &QTimer::timeout, this, &ModalAnswer::expire);
    m_poll.start(5);
    m_guard.setSingleShot(true);
    m_guard.start(timeoutMs);
}

ModalAnswer::~ModalAnswer() = default;

void ModalAnswer::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || (m_matches && !m_matches(modal)))
        return;
    m_poll.stop();
    m_modal = modal;
    m_acted = true;
    if (m_act)
        m_act(modal);
}

void ModalAnswer::expire()
{
    m_poll.stop();
    const bool stillOpen = !m_acted || (m_modal && m_modal->isVisible());
    if (!stillOpen)
        return;
    m_timedOut = true;
    // Hiding a dialog ends its exec; a dialog that keeps returning to the screen is hidden
    // again at every expiry of the guard.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        modal->hide();
        if (QApplication::activeModalWidget() == modal)
            break;
    }
    if (m_modal)
        m_modal->hide();
}

void press(QWidget* modal, const char* name)
{
    auto* button = modal->findChild<qcontrols::CClassicButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    ASSERT_TRUE(button->isVisible()) << name;
    QTest::mouseClick(button, Qt::LeftButton);
}

ExecRun execAnswered(qcontrols::CModalDialogTemplate& dialog, std::function<void(QWidget*)> act, int timeoutMs)
{
    ModalAnswer answer(std::move(act), timeoutMs);
    ExecRun run;
    run.result = dialog.exec();
    run.timedOut = answer.timedOut();
    return run;
}

} // namespace guitest
