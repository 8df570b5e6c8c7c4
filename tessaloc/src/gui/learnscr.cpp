#include <tessaloc/gui/learnscr.h>

#include <tessaloc/gui/gallerywidget.h>
#include <tessaloc/gui/learninfo.h>
#include <tessaloc/gui/mainwindow.h>
#include <tessaloc/gui/pagefunctions.h>
#include <tessaloc/gui/statisticsdlg.h>
#include <tessaloc/learnworker.h>
#include <tessaloc/settings.h>

#include <qcontrols/richtextbutton.h>

#include <qutils/debuglog.h>
#include <qutils/filenames.h>

#include <QBoxLayout>
#include <QIcon>
#include <QPointer>
#include <QThread>

CLearnScr::CLearnScr(const QFileInfoList& photos, const QFileInfo& destination, QWidget* parent)
    : QWidget(parent), m_photos(photos), m_destination(destination)
{
    auto* layout = new QVBoxLayout;
    m_gallery = new CGalleryWidget(this, false);
    m_gallery->setFiles(m_photos);
    // The chart beside the gallery, never over its cells: it would hide their names.
    auto* top = new QHBoxLayout;
    top->addWidget(m_gallery, 1);
    m_chart = new CStatisticsDlg(m_photos.size(), this);
    top->addWidget(m_chart, 0, Qt::AlignVCenter);
    layout->addLayout(top, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    m_home = createHomeButton(tr("Home"), QStringLiteral("btnNavigateHomeRight"));
    m_home->hide();
    bottom->addWidget(m_home);
    layout->addLayout(bottom);

    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("learnWorker"));
    m_worker = new CLearnWorker(m_photos, m_destination);
    m_worker->moveToThread(m_thread);
    // The worker has no parent: it goes when its thread ends, on that thread.
    if (!connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater))
        QUTILS_EMPTY_LINE();

    if (!connect(m_worker, &CLearnWorker::imageProcessed, this, &CLearnScr::onImageProcessFinished))
        QUTILS_EMPTY_LINE();
    if (!connect(m_worker, &CLearnWorker::imageProcessingStarted, this, &CLearnScr::onImageProcessingStarted))
        QUTILS_EMPTY_LINE();
    if (!connect(m_worker, &CLearnWorker::finished, this, &CLearnScr::onTeachingFinished))
        QUTILS_EMPTY_LINE();
    if (!connect(this, &CLearnScr::startTeaching, m_worker, &CLearnWorker::onWork))
        QUTILS_EMPTY_LINE();

    setLayout(layout);
    m_thread->start(QThread::InheritPriority);
    emit startTeaching();
}

CLearnScr::~CLearnScr()
{
    // Once onWork has returned the loop ends at once; before, quitting waits for the engine.
    QPointer<CLearnWorker> worker = m_worker;
    m_thread->quit();
    m_thread->wait();
    // Released by its thread's end; a thread that never ran leaves it here.
    delete worker.data();
    m_worker = nullptr;
}

bool CLearnScr::isRunning() const
{
    return m_worker && !m_worker->isFinished();
}

bool CLearnScr::waitUntilFinished(int timeoutMs) const
{
    return !m_worker || m_worker->waitUntilFinished(timeoutMs);
}

void CLearnScr::onImageProcessingStarted(int index)
{
    if (index < m_photos.size())
        m_gallery->imageModel()->setState(index, CImageModel::Started);
}

void CLearnScr::onImageProcessFinished(int index, float nmse)
{
    m_gallery->imageModel()->setState(index, CImageModel::VeryHigh);
    qutils::CTessalocAPI::SAnalysisResult result;
    result.probability = 100.0;
    m_gallery->imageModel()->setResult(index, result);
    if (m_chart)
        m_chart->addValue(nmse);
}

void CLearnScr::onTeachingFinished(int index, bool success, const QString& errorMessage)
{
    emit workEnded();
    // From the window's own loop, once a question that went with the run has finished closing:
    // a box shown inside that close would hold it against a request to end.
    if (!QMetaObject::invokeMethod(
            this, [this, index, success, errorMessage] { showOutcome(index, success, errorMessage); }, Qt::QueuedConnection))
        QUTILS_EMPTY_LINE();
}

void CLearnScr::showOutcome(int index, bool success, const QString& errorMessage)
{
    CMainWindow* window = CMainWindow::instance();
    if (window && window->isClosing())
        return;
    if (m_chart)
        m_chart->hide();
    if (success) {
        CSettings::instance()->setNewFingerprintPath(qutils::absolutePathAsWritten(m_destination.filePath()));
        if (!window) {
            QUTILS_EMPTY_LINE();
            return;
        }
        CStatisticsDlg* chart = m_chart;
        chart->show();
        // The chart moves into the result page, which outlives this page.
        m_chart = nullptr;
        window->setScreen(new CLearnInfo(chart, this));
        return;
    }
    m_home->show();
    if (index >= 0 && index < m_photos.size()) {
        m_gallery->imageModel()->setText(index, QStringLiteral("<br />") + errorMessage.toHtmlEscaped());
        m_gallery->imageModel()->setState(index, CImageModel::NotFound);
    }
    // The box shows rich text, and the message may name a photo.
    informOverDimmedPage(this, tr("Error"), errorMessage.toHtmlEscaped());
}
