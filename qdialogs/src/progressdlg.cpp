#include <qdialogs/progressdlg.h>

#include "megabytes.h"
#include "progressform.h"

#include <qcontrols/imageviewanimated.h>

#include <qutils/debuglog.h>
#include <qutils/task.h>
#include <qutils/taskrunner.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

namespace qdialogs {

using qcontrols::CModalDialogTemplate;
using qcontrols::EDialogButton;

namespace {

void applyRange(QProgressBar* bar, CProgressScale& scale, qint64 min, qint64 max)
{
    scale.setRange(min, max);
    bar->setRange(scale.barMinimum(), scale.barMaximum());
}

void applyPos(QProgressBar* bar, const CProgressScale& scale, qint64 pos)
{
    bar->setValue(scale.barValue(pos));
    bar->update();
}

} // namespace

CProgressWidget::CProgressWidget(const QString& title, const QString& text, std::shared_ptr<qutils::CTask> task)
    : m_form(new SProgressForm), m_template(text), m_task(std::move(task))
{
    m_form->setupUi(this);
    m_form->labelTitle->setText(title);
    m_form->labelDescription->setText(text);
    applyRange(m_form->progress, m_scale, 0, 1);
    m_form->progress->setValue(0);
    m_form->progress->setTextVisible(false);

    if (!connect(m_task.get(), &qutils::CTask::progressRange, this, &CProgressWidget::onProgressRange))
        QUTILS_EMPTY_LINE();
    if (!connect(m_task.get(), &qutils::CTask::progressPos, this, &CProgressWidget::onProgressPos))
        QUTILS_EMPTY_LINE();

    // execute() keeps what run() throws in the task, so the caller learns of the failure there;
    // the log learns of it here.
    const std::shared_ptr<qutils::CTask> runTask = m_task;
    m_runner.reset(new qutils::CTaskRunner([runTask] {
                       if (!runTask)
                           return;
                       runTask->execute();
                       if (runTask->hasFailed()) {
                           const qutils::CException error = runTask->exception();
                           QUTILS_LOG(qutils::LevelError)
                               << QStringLiteral("Task failed: %1 (0x%2)")
                                      .arg(error.message(),
                                           QStringLiteral("%1").arg(static_cast<uint>(error.code()), 8, 16,
                                                                    QLatin1Char('0')));
                       }
                   }),
                   qutils::CLaterDeleter<qutils::CTaskRunner>());
    if (!connect(m_runner.get(), &qutils::CTaskRunner::finished, this, &CProgressWidget::onThreadFinished))
        QUTILS_EMPTY_LINE();
}

CProgressWidget::~CProgressWidget()
{
    if (m_started && !m_ended && m_task)
        m_task->cancel();
}

QLabel* CProgressWidget::titleLabel() const { return m_form->labelTitle; }
QLabel* CProgressWidget::descriptionLabel() const { return m_form->labelDescription; }
QProgressBar* CProgressWidget::progressBar() const { return m_form->progress; }

void CProgressWidget::showEvent(QShowEvent* event)
{
    CMainModalDialogWidget::showEvent(event);
    if (m_ended) {
        // Shown again after its task has ended: nothing more will close it. Queued, as the
        // dialog's exec() enters its loop only after showing.
        QMetaObject::invokeMethod(this, [this] { closeDialog(static_cast<int>(EDialogButton::Ok)); }, Qt::QueuedConnection);
        return;
    }
    if (m_started)
        return;
    m_started = true;
    if (!m_runner->runTaskAsync())
        QUTILS_EMPTY_LINE();
}

bool CProgressWidget::handleCancel()
{
    if (m_started && !m_ended && m_task)
        m_task->cancel();
    return false;
}

void CProgressWidget::onThreadFinished()
{
    m_ended = true;
    if (m_dialog)
        m_dialog->closeWithResult(static_cast<int>(EDialogButton::Ok));
}

void CProgressWidget::onProgressRange(qint64 min, qint64 max)
{
    applyRange(m_form->progress, m_scale, min, max);
    m_total = max;
}

void CProgressWidget::onProgressPos(qint64 pos)
{
    applyPos(m_form->progress, m_scale, pos);
}

void CProgressWidget::onDownloadProgressPos(qint64 pos)
{
    const int decimals = megabyteDecimals(m_total);
    m_form->labelDescription->setText(m_template.arg(megabytesText(pos, decimals), megabytesText(m_total, decimals)));
}

// ---------------------------------------------------------------------------------------------

CProgressWidgetSimple::CProgressWidgetSimple(const QString& title, const QString& text, int kind)
    : m_form(new SProgressForm)
{
    m_form->setupUi(this);
    m_form->labelTitle->setText(title);
    m_form->labelDescription->setText(text);
    applyRange(m_form->progress, m_scale, 0, 1);
    m_form->progress->setValue(0);
    switch (kind) {
    case BarWithText:
        m_form->progress->setTextVisible(true);
        break;
    case Bar:
        m_form->progress->setTextVisible(false);
        break;
    case Animation: {
        qcontrols::CImageViewAnimated* icon = qcontrols::CImageViewAnimated::createLoadingIcon(this);
        m_form->verticalLayout->addWidget(icon, 0, Qt::AlignHCenter);
        m_form->verticalLayout->addItem(new QSpacerItem(10, 50, QSizePolicy::Fixed, QSizePolicy::Fixed));
        m_form->progress->hide();
        break;
    }
    default:
        m_form->progress->hide();
        break;
    }
}

CProgressWidgetSimple::~CProgressWidgetSimple() = default;

QLabel* CProgressWidgetSimple::titleLabel() const { return m_form->labelTitle; }
QLabel* CProgressWidgetSimple::descriptionLabel() const { return m_form->labelDescription; }
QProgressBar* CProgressWidgetSimple::progressBar() const { return m_form->progress; }

void CProgressWidgetSimple::onProgressText(const QString& msg)
{
    m_form->labelDescription->setText(msg);
}

void CProgressWidgetSimple::onProgressRange(qint64 min, qint64 max)
{
    applyRange(m_form->progress, m_scale, min, max);
}

void CProgressWidgetSimple::onProgressPos(qint64 pos)
{
    applyPos(m_form->progress, m_scale, pos);
}

// ---------------------------------------------------------------------------------------------

void waitForTaskEnd(const CModalDialogTemplate& dialog)
{
    auto* page = qobject_cast<CProgressWidget*>(dialog.page());
    if (!page || !page->hasStarted() || page->hasEnded())
        return;
    page->handleCancel();
    // The end arrives as a queued signal; user input waits, the task's own signals do not.
    while (!page->hasEnded()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        QThread::msleep(5);
    }
}

ProgressDialogPtr createProgressDialog(QWidget* parent, const QString& title, const QString& text,
                                       std::shared_ptr<qutils::CTask> task)
{
    auto* page = new CProgressWidget(title, text, std::move(task));
    return ProgressDialogPtr(new CModalDialogTemplate(page, {EDialogButton::Cancel}, parent, Qt::FramelessWindowHint),
                             qutils::CLaterDeleter<CModalDialogTemplate>());
}

ProgressDialogPtr createDownloadProgressDialog(QWidget* parent, const QString& title, const QString& text,
                                               std::shared_ptr<qutils::CTask> task)
{
    auto* page = new CProgressWidget(title, text, task);
    ProgressDialogPtr dialog(new CModalDialogTemplate(page, {EDialogButton::Cancel}, parent, Qt::FramelessWindowHint),
                             qutils::CLaterDeleter<CModalDialogTemplate>());
    if (!QObject::connect(task.get(), &qutils::CTask::progressPos, page, &CProgressWidget::onDownloadProgressPos))
        QUTILS_EMPTY_LINE();
    // Never the bare template, also before the task's first report.
    page->onDownloadProgressPos(0);
    return dialog;
}

} // namespace qdialogs
