#pragma once
// Progress dialogs: a modal dialog with a title, a description and a progress bar that runs one
// background task on a thread of its own and closes when the task has ended. Cancel asks the
// task to stop; the dialog stays until the task returns. A simpler page shows progress that
// others drive, or a loading animation.
#include <qdialogs/progressscale.h>

#include <qcontrols/mainmodaldialogwidget.h>
#include <qcontrols/modaldialogtemplate.h>

#include <QString>

#include <memory>

class QLabel;
class QProgressBar;

namespace qutils {
class CTask;
class CTaskRunner;
} // namespace qutils

namespace qdialogs {

struct SProgressForm;

class CProgressWidget : public qcontrols::CMainModalDialogWidget
{
    Q_OBJECT
public:
    // The text is rich text and the description template of the download dialog, whose %1 and
    // %2 become the megabytes done and in all.
    CProgressWidget(const QString& title, const QString& text, std::shared_ptr<qutils::CTask> task);
    // A task still running is asked to stop, so that releasing its runner does not wait for it
    // for ever.
    ~CProgressWidget() override;

    // Asks the task to stop and keeps the dialog open: it closes when the task returns.
    bool handleCancel() override;

    bool hasStarted() const { return m_started; }
    bool hasEnded() const { return m_ended; }
    QLabel* titleLabel() const;
    QLabel* descriptionLabel() const;
    QProgressBar* progressBar() const;

public slots:
    // Closes the dialog with Ok, whatever the task's outcome: callers read it from the task
    // (hasFailed, exception) or from their own results.
    void onThreadFinished();
    void onProgressRange(qint64 min, qint64 max);
    void onProgressPos(qint64 pos);
    void onDownloadProgressPos(qint64 pos);

protected:
    // The task starts when the page first shows, not when the dialog takes it: an end
    // delivered before exec() would otherwise be lost.
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<SProgressForm> m_form;
    QString m_template;
    std::shared_ptr<qutils::CTask> m_task;
    std::shared_ptr<qutils::CTaskRunner> m_runner;
    CProgressScale m_scale;
    // The upper end of the last range, the download's size in bytes.
    qint64 m_total = 0;
    bool m_started = false;
    bool m_ended = false;
};

class CProgressWidgetSimple : public qcontrols::CMainModalDialogWidget
{
    Q_OBJECT
public:
    enum Kind : int {
        BarWithText = 0,
        Bar = 1,
        Animation = 2
    };
    // Any other kind shows neither bar nor animation.
    CProgressWidgetSimple(const QString& title, const QString& text, int kind);
    ~CProgressWidgetSimple() override;

    QLabel* titleLabel() const;
    QLabel* descriptionLabel() const;
    QProgressBar* progressBar() const;

public slots:
    void onProgressText(const QString& msg);
    void onProgressRange(qint64 min, qint64 max);
    void onProgressPos(qint64 pos);

private:
    std::unique_ptr<SProgressForm> m_form;
    CProgressScale m_scale;
};

using ProgressDialogPtr = std::shared_ptr<qcontrols::CModalDialogTemplate>;

// After exec() of a progress dialog: should something other than the task's end have closed it
// (a request to end the program ends every event loop), stops the task and waits for it here,
// without an event loop of its own, so that the task never writes into a caller that has moved
// on. Returns at once when the task has ended or never started.
void waitForTaskEnd(const qcontrols::CModalDialogTemplate& dialog);

// A frameless dialog with the single button Cancel around a CProgressWidget; run it with exec().
// It is released through the event loop.
ProgressDialogPtr createProgressDialog(QWidget* parent, const QString& title, const QString& text,
                                       std::shared_ptr<qutils::CTask> task);
// The same, with the description showing the megabytes done and in all in place of %1 and %2
// (0.0 of 0.0 until the task reports its range): the task reports bytes. Sizes below 0.05 MB get
// the decimals they need to show a figure.
ProgressDialogPtr createDownloadProgressDialog(QWidget* parent, const QString& title, const QString& text,
                                               std::shared_ptr<qutils::CTask> task);

} // namespace qdialogs
