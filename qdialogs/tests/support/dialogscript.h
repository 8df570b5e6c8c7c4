#pragma once
// Answers the modal dialogs of one flow in turn, for the tests of dialog flows (the update
// wizard's among them), and records what each dialog showed.
#include <qdialogs/progressdlg.h>

#include <qcontrols/classicbutton.h>
#include <qcontrols/mainmodaldialogwidget.h>
#include <qcontrols/messagewidget.h>
#include <qcontrols/modaldialogtemplate.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <functional>
#include <utility>

namespace dialogtest {

using qcontrols::CMainModalDialogWidget;
using qcontrols::CModalDialogTemplate;

// What a dialog showed: when it appeared, and its text when it closed.
struct SSeen
{
    QString objectName;
    QString title;
    QString text;
    QString lastText;
};

inline QString pageTitle(CMainModalDialogWidget* page)
{
    if (auto* message = qobject_cast<qcontrols::CMessageWidget*>(page))
        return message->title();
    if (auto* progress = qobject_cast<qdialogs::CProgressWidget*>(page))
        return progress->titleLabel()->text();
    return QString();
}

inline QString pageText(CMainModalDialogWidget* page)
{
    if (auto* message = qobject_cast<qcontrols::CMessageWidget*>(page))
        return message->description();
    if (auto* progress = qobject_cast<qdialogs::CProgressWidget*>(page))
        return progress->descriptionLabel()->text();
    return QString();
}

inline void press(CModalDialogTemplate* dialog, const char* name)
{
    auto* button = dialog->findChild<qcontrols::CClassicButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    ASSERT_TRUE(button->isVisible()) << name;
    QTest::mouseClick(button, Qt::LeftButton);
}

// Answers the modal dialogs of one run in turn: the n-th dialog to show gets the n-th act, run
// inside its event loop shortly after it showed; a dialog beyond the script is recorded and
// closed. `onShow` runs as the n-th dialog's page is about to show, before the page starts any
// work. When the time-out expires every modal dialog is closed, and so is any that follows, so
// that a run that hangs fails instead of blocking the test. The time-out is generous: a run ends
// the wait as soon as it is done, and a busy machine or a sanitizer build is slow.
class DialogScript : public QObject
{
public:
    using Act = std::function<void(CModalDialogTemplate*)>;

    explicit DialogScript(QList<Act> acts, int timeoutMs = 60000) : m_acts(std::move(acts))
    {
        qApp->installEventFilter(this);
        m_guard.setSingleShot(true);
        connect(&m_guard, &QTimer::timeout, this, &DialogScript::expire);
        m_guard.start(timeoutMs);
    }
    ~DialogScript() override { qApp->removeEventFilter(this); }

    std::function<void(CModalDialogTemplate*, int)> onShow;

    const QList<SSeen>& seen() const { return m_seen; }
    QStringList titles() const
    {
        QStringList titles;
        for (const SSeen& s : m_seen)
            titles << s.title;
        return titles;
    }
    bool timedOut() const { return m_timedOut; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show && event->type() != QEvent::Hide)
            return false;
        auto* page = qobject_cast<CMainModalDialogWidget*>(watched);
        auto* dialog = page ? qobject_cast<CModalDialogTemplate*>(page->window()) : nullptr;
        if (!dialog)
            return false;
        const int known = m_pages.indexOf(page);
        if (event->type() == QEvent::Hide) {
            if (known >= 0)
                m_seen[known].lastText = pageText(page);
            return false;
        }
        if (known >= 0)
            return false;
        const int index = m_seen.size();
        m_pages.append(page);
        m_seen.append({dialog->objectName(), pageTitle(page), pageText(page), QString()});
        if (onShow)
            onShow(dialog, index);
        QPointer<CModalDialogTemplate> guard(dialog);
        if (m_timedOut || index >= m_acts.size()) {
            QTimer::singleShot(0, dialog, [guard] {
                if (guard)
                    guard->hide();
            });
        } else {
            QTimer::singleShot(20, dialog, [this, guard, index] {
                if (guard && guard->isVisible() && m_acts.at(index))
                    m_acts.at(index)(guard);
            });
        }
        return false;
    }

private:
    void expire()
    {
        m_timedOut = true;
        while (QWidget* modal = QApplication::activeModalWidget()) {
            modal->hide();
            if (QApplication::activeModalWidget() == modal)
                break;
        }
    }

    QList<Act> m_acts;
    QList<SSeen> m_seen;
    QList<QPointer<CMainModalDialogWidget>> m_pages;
    QTimer m_guard;
    bool m_timedOut = false;
};

inline DialogScript::Act pressing(const char* name)
{
    return [name](CModalDialogTemplate* dialog) { press(dialog, name); };
}

} // namespace dialogtest
