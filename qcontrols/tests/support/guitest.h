#pragma once
// Shared support of the widget test programs. Link the object library qcontrols_testmain to a
// test target: it brings main(), which
//   - points HOME, TMPDIR and the XDG folders into a fresh sandbox folder (removed at the end
//     unless GUITEST_KEEP_SANDBOX is set), so settings.ini and logs start empty;
//   - picks the offscreen platform unless QT_QPA_PLATFORM names another (xvfb-run with
//     QT_QPA_PLATFORM=xcb for screenshots);
//   - makes the QApplication and starts qutils (with initParams()) and qcontrols.
#include <qutils/appinfo.h>

#include "testfiles.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <ostream>

namespace qcontrols {
class CModalDialogTemplate;
}

// Readable QStrings in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace guitest {

QString sandboxRoot();
// The identity qutils is started with: name and display name "Tessaloc".
qutils::SInitParams initParams();

QByteArray readFile(const QString& path);
// Writes the text into a new file in the sandbox's temporary folder; its path.
QString writeTempFile(const QString& name, const QByteArray& content);

using testsupport::LogCapture;

// How long a test waits for what it expects (a dialog, a page, a worker's result): generous,
// since tests share a loaded machine; every wait ends as soon as its condition holds.
constexpr int WaitLimitMs = 60000;

// Answers the next modal window: once a modal widget shows, `act` runs with it inside that
// window's event loop (press its buttons there). If no modal widget showed, or the one acted on
// is still open, when the time-out expires, the active modal widget is hidden, which ends its
// exec, and timedOut() turns true: a dialog that never closes fails the test instead of hanging
// it. Construct it before the call that runs the dialog; keep it until that call returns.
class ModalAnswer : public QObject
{
    Q_OBJECT
public:
    explicit ModalAnswer(std::function<void(QWidget* modal)> act, int timeoutMs = WaitLimitMs);
    // Answers the first modal widget that `matches` accepts, whatever shows before it.
    ModalAnswer(std::function<bool(QWidget* modal)> matches, std::function<void(QWidget* modal)> act, int timeoutMs);
    ~ModalAnswer() override;

    bool acted() const { return m_acted; }
    bool timedOut() const { return m_timedOut; }

private:
    void poll();
    void expire();

    std::function<bool(QWidget*)> m_matches;
    std::function<void(QWidget*)> m_act;
    QTimer m_poll;
    QTimer m_guard;
    QPointer<QWidget> m_modal;
    bool m_acted = false;
    bool m_timedOut = false;
};

// Records what the desktop was asked to open: set it as the handler of a URL scheme with
// QDesktopServices::setUrlHandler(scheme, &recorder, "open").
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

// Clicks the visible dialog button `name` of a modal widget; fails the test when there is none.
void press(QWidget* modal, const char* name);

struct ExecRun
{
    int result = -1;
    bool timedOut = false;
};

// exec() with `act` run once the dialog shows (see ModalAnswer).
ExecRun execAnswered(qcontrols::CModalDialogTemplate& dialog, std::function<void(QWidget*)> act,
                     int timeoutMs = WaitLimitMs);

} // namespace guitest
