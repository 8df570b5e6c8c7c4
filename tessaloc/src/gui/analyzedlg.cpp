#include <tessaloc/gui/analyzedlg.h>

#include <tessaloc/generatortask.h>
#include <tessaloc/gui/filedialogs.h>
#include <tessaloc/gui/gallerywidget.h>
#include <tessaloc/gui/mainwindow.h>
#include <tessaloc/gui/pagefunctions.h>
#include <tessaloc/multiplethreadanalyzer.h>
#include <tessaloc/settings.h>

#include <qcontrols/combobox.h>
#include <qcontrols/messageboxfactory.h>
#include <qcontrols/messagewidget.h>
#include <qcontrols/modaldialogtemplate.h>
#include <qcontrols/richtextbutton.h>

#include <qdialogs/progressdlg.h>

#include <qutils/debuglog.h>
#include <qutils/filenames.h>
#include <qutils/resultcodes.h>

#include <QBoxLayout>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace {

bool mainWindowClosing()
{
    const CMainWindow* window = CMainWindow::instance();
    return window && window->isClosing();
}

} // namespace

CAnalyzeDlg::CAnalyzeDlg(const QFileInfoList& photos, const QString& reportDestination, bool skipOtherCameras,
                         QWidget* parent)
    : QWidget(parent), m_photos(photos), m_tally(photos.size(), skipOtherCameras), m_reportDestination(reportDestination),
      m_skipOtherCameras(skipOtherCameras)
{
    const double scale = uiScale();
    auto scaled = [scale](int pixels) { return int(pixels * scale); };
    setObjectName(QStringLiteral("AnalyzeDlg"));
    setWindowTitle(tr("MainWindow"));

    m_mainLayout = createPageLayout(this, scaled(6), scaled(11));

    m_titleLabel = new QLabel(tr("Analyzing selected photos"), this);
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_titleLabel->setIndent(scaled(12));
    m_titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_mainLayout->addWidget(m_titleLabel);

    auto* pathRow = new QHBoxLayout;
    m_pathLabel = new QLabel(this);
    m_pathLabel->setObjectName(QStringLiteral("pathLabel"));
    m_pathLabel->setTextFormat(Qt::PlainText);
    m_pathLabel->setIndent(scaled(12));
    m_pathLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The elided text must not hold the label wider than the row gives it.
    m_pathLabel->setMinimumWidth(1);
    m_fullPath = QDir::toNativeSeparators(
        qutils::readableFileName(qutils::absolutePathAsWritten(CSettings::instance()->lastAnalyzePath().path())));
    m_pathLabel->setText(m_fullPath);
    m_pathLabel->installEventFilter(this);
    pathRow->addWidget(m_pathLabel);
    m_filter = createGalleryFilterComboBox(m_tally, this);
    pathRow->addWidget(m_filter, 0, Qt::AlignRight);
    pathRow->addSpacing(scaled(12));
    m_mainLayout->addLayout(pathRow);

    m_gallery = addGalleryRow(this, m_mainLayout, scaled(12));

    m_navigationLayout = new QHBoxLayout;
    m_navigationLayout->setObjectName(QStringLiteral("layoutNavigationButtons"));
    m_navigationLayout->setSpacing(scaled(6));
    m_navigationLayout->addSpacing(scaled(12));
    m_progressLabel = new QLabel(this);
    m_progressLabel->setObjectName(QStringLiteral("progressLabel"));
    m_progressLabel->setTextFormat(Qt::PlainText);
    m_navigationLayout->addWidget(m_progressLabel, 0, Qt::AlignVCenter);
    m_homeButton = createHomeButton(tr("Home"), QStringLiteral("btnNavigateHome"));
    m_navigationLayout->addWidget(m_homeButton);
    m_navigationLayout->addStretch();
    m_saveReportButton = createRichTextButtonWithDescription(
        tr("Generate Report"), CAnalysisTally::allPhotosText(m_photos.size()),
        QIcon(QStringLiteral(":/Tessaloc/save.png")), QStringLiteral("btnNavigateSaveReport"));
    m_navigationLayout->addWidget(m_saveReportButton);
    m_cancelButton = createRichTextButton(tr("Cancel"), QIcon(QStringLiteral(":/Tessaloc/cancel.png")),
                                          QStringLiteral("btnNavigateCancel"));
    m_navigationLayout->addWidget(m_cancelButton);
    m_navigationLayout->addSpacing(scaled(12));
    m_mainLayout->addLayout(m_navigationLayout);
    m_homeButton->hide();
    m_saveReportButton->hide();

    m_gallery->setFiles(m_photos);
    for (int row = 0; row < m_photos.size(); ++row)
        m_gallery->imageModel()->setState(row, CImageModel::Waiting);

    QUTILS_CHECK(connect(m_saveReportButton, &QAbstractButton::clicked, this, [this] { onSaveReport(true); }));
    QUTILS_CHECK(connect(m_cancelButton, &QAbstractButton::clicked, this, &CAnalyzeDlg::askCancel));
    QUTILS_CHECK(connect(m_filter, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &CAnalyzeDlg::updateFilter));

    Error code;
    m_fingerprint = CFingerprint::load(CSettings::instance()->lastRecognizer(), code);
    if (code != Error::Success || !m_fingerprint) {
        // Nothing to analyse against: the page says why and starts nothing.
        m_fingerprint.reset();
        m_finished = true;
        m_titleLabel->setText(tr("The analysis cannot start: %1").arg(qutils::CErrorTable::instance()->text(code)));
        m_progressLabel->hide();
        m_cancelButton->hide();
        m_homeButton->show();
        updateStatistics();
        return;
    }

    m_analyzer = new CMultipleThreadAnalyzer(m_photos, m_fingerprint, m_skipOtherCameras, this);
    QUTILS_CHECK(connect(m_analyzer, &CMultipleThreadAnalyzer::finished, this, &CAnalyzeDlg::finish));
    QUTILS_CHECK(connect(m_analyzer, &CMultipleThreadAnalyzer::imageStarted, this, &CAnalyzeDlg::onSingleAnalyzeStarted));
    QUTILS_CHECK(connect(m_analyzer, &CMultipleThreadAnalyzer::imageFinished, this, &CAnalyzeDlg::onSingleAnalyzeFinished));

    updateStatistics();
    m_elapsed.restart();
    QTimer::singleShot(500, m_analyzer, &CMultipleThreadAnalyzer::start);
}

CAnalyzeDlg::~CAnalyzeDlg() = default;

void CAnalyzeDlg::cancelAnalysis()
{
    if (m_analyzer)
        m_analyzer->cancel();
}

void CAnalyzeDlg::askCancel()
{
    if (!isRunning())
        return;
    dimMainWindow();
    const qcontrols::CMessageBoxFactory::SharedDialog question = qcontrols::CMessageBoxFactory::createMessageBox(
        this, tr("Cancel"), tr("Do you really want to cancel the current analyze?"),
        {qcontrols::EDialogButton::Yes, qcontrols::EDialogButton::No}, false);
    question->setObjectName(QStringLiteral("cancelAnalysisDlg"));
    qcontrols::CModalDialogTemplate* asked = question.get();
    QUTILS_CHECK(connect(this, &CAnalyzeDlg::workEnded, asked, [asked] { asked->closeWithResult(0); }));
    const QPointer<qcontrols::CModalDialogTemplate> guard(asked);
    question->exec();
    undimMainWindow();
    if (guard && guard->pressedButton() == qcontrols::EDialogButton::Yes)
        cancelAnalysis();
}

void CAnalyzeDlg::onSingleAnalyzeStarted(int index)
{
    m_gallery->imageModel()->setState(index, CImageModel::Started);
}

void CAnalyzeDlg::onSingleAnalyzeFinished(int index)
{
    if (!m_analyzer || index < 0 || index >= m_photos.size()) {
        QUTILS_EMPTY_LINE();
        return;
    }
    const CMultipleThreadAnalyzer::SAnalysisResult result =
        m_analyzer->result(qutils::absolutePathAsWritten(m_photos.at(index).filePath()));
    const CAnalysisTally::SOutcome outcome = m_tally.record(result);
    CImageModel* model = m_gallery->imageModel();
    // The result first: the cell's colour depends on it when its state arrives.
    model->setResult(index, result);
    model->setText(index, outcome.text);
    model->setState(index, CImageModel::State(outcome.state));
    updateStatistics();
}

void CAnalyzeDlg::updateStatistics()
{
    setGalleryFilterCounts(m_filter, m_tally);
    updateFilter(m_filter->currentIndex());
    const qint64 elapsed = m_elapsed.isValid() ? m_elapsed.elapsed() : 0;
    const qint64 elapsedAgain = m_elapsed.isValid() ? m_elapsed.elapsed() : 0;
    m_progressLabel->setText(m_tally.progressText(elapsed, elapsedAgain));
    // A longer text gets its width now, not at the next turn of the event loop: a repaint already
    // due (the gallery's cells change with every photo) would otherwise show it cut.
    if (isVisible() && layout() && m_progressLabel->width() < m_progressLabel->sizeHint().width())
        layout()->activate();
}

void CAnalyzeDlg::updateFilter(int index)
{
    m_gallery->filterModel()->setStateFilter(m_filter->itemData(index, Qt::UserRole).toInt());
    const QString selection = m_tally.reportSelectionText(index);
    if (selection.isEmpty()) {
        QUTILS_LOG(qutils::LevelDebug) << "unknown filter";
        return;
    }
    setRichTextButtonText(m_saveReportButton, tr("Generate Report"), selection);
}

void CAnalyzeDlg::finish()
{
    m_finished = true;
    emit workEnded();
    // The outcome shows from the window's own loop once a question that went with the run (quit,
    // cancel) has finished closing: shown inside that close, it would hold it, and a request to
    // end could then no longer close the window.
    if (!QMetaObject::invokeMethod(this, &CAnalyzeDlg::showOutcome, Qt::QueuedConnection))
        QUTILS_EMPTY_LINE();
}

void CAnalyzeDlg::showOutcome()
{
    if (mainWindowClosing())
        return;
    m_progressLabel->hide();
    // A photo given up while it waited for memory was started and never finished: it is back
    // among those not processed, and its cell stops turning.
    CImageModel* model = m_gallery->imageModel();
    for (int row = 0; row < m_photos.size(); ++row)
        if (model->state(row) == CImageModel::Started)
            model->setState(row, CImageModel::Waiting);
    const qint64 elapsed = m_elapsed.elapsed();
    const QString summary = m_tally.summaryText(elapsed);
    m_titleLabel->setText(tr("Analysis finished"));
    // The summary box and the report's progress run nested event loops, in which the main window
    // may replace this page; nothing below may touch it then.
    const QPointer<CAnalyzeDlg> self(this);
    if (m_reportDestination.isEmpty()) {
        dimMainWindow();
        if (m_analyzer && m_analyzer->isCancelled()) {
            m_titleLabel->setText(tr("Analysis cancelled"));
            qcontrols::CMessageBoxFactory::information(this, tr("Analysis cancelled"), summary);
        } else {
            qcontrols::CMessageBoxFactory::information(this, tr("Analysis finished"), summary);
        }
        undimMainWindow();
    } else {
        onSaveReport(false);
    }
    if (!self)
        return;
    m_cancelButton->hide();
    m_homeButton->show();
    m_saveReportButton->show();
    updateFilter(m_filter->currentIndex());
}

void CAnalyzeDlg::onSaveReport()
{
    onSaveReport(true);
}

void CAnalyzeDlg::onSaveReport(bool filter)
{
    if (!m_analyzer || !m_fingerprint) {
        QUTILS_EMPTY_LINE();
        return;
    }
    // The automatic report is of all processed photos, whatever the filter shows meanwhile.
    int kind = filter ? m_filter->currentIndex() : int(CAnalysisTally::All);
    if (kind < CAnalysisTally::All || kind >= CAnalysisTally::EntryCount) {
        QUTILS_LOG(qutils::LevelDebug) << "unknown filter";
        kind = CAnalysisTally::All;
    }
    if (m_tally.selectsNothing(kind)) {
        informOverDimmedPage(this, tr("Error"), tr("No photos in selection"));
        return;
    }
    if (filter) {
        const QString destination = chooseReportDestination();
        if (destination.isEmpty())
            return;
        m_reportDestination = destination;
    }

    QList<QFileInfo> reported;
    if (filter) {
        const CGalleryFilterModel* shown = m_gallery->filterModel();
        for (int row = 0; row < shown->rowCount(); ++row) {
            const int source = shown->mapToSource(shown->index(row, 0)).row();
            if (m_gallery->imageModel()->state(source) & CImageModel::ResultStates)
                reported.append(m_photos.at(source));
        }
    } else {
        reported = m_photos;
    }

    const QString destination = m_reportDestination;
    std::shared_ptr<CGeneratorTask> task = CGeneratorTask::create(reported, kind, m_analyzer->results(),
                                                                  QFileInfo(destination), m_fingerprint->properties());
    task->setSkipOtherCameras(m_skipOtherCameras);
    dimMainWindow();
    qdialogs::ProgressDialogPtr progress =
        qdialogs::createProgressDialog(boxParent(this), tr("Processing"), tr("Creating PDF report..."), task);
    const QPointer<CAnalyzeDlg> self(this);
    progress->exec();
    // Its outcome is known once it has ended.
    qdialogs::waitForTaskEnd(*progress);
    if (!self) {
        undimMainWindow();
        return;
    }
    const CGeneratorTask::SOutcome outcome = task->outcome();
    if (outcome.success)
        showReportCreated(QFileInfo(destination).absolutePath());
    else
        qcontrols::CMessageBoxFactory::information(this, tr("Error"), outcome.message.toHtmlEscaped());
    undimMainWindow();
}

void CAnalyzeDlg::showReportCreated(const QString& folder)
{
    auto* page = new qcontrols::CMessageWidget(false, true);
    page->setTitle(tr("Finished"));
    // The folder goes into the link escaped; a click opens the folder as stored, not the link.
    const QString link = QStringLiteral("<a href=\"%1\" style=\"color: #ddd;\">")
                             .arg(qutils::fileUrl(folder).toString(QUrl::FullyEncoded).toHtmlEscaped());
    const QString click = tr("Click to %1view folder%2 with the report.").arg(link, QStringLiteral("</a>"));
    page->setDescription(QStringLiteral("<html><head></head><body style=\"line-height: %1px\">%2%3</body></html>")
                             .arg(QString::number(40 * uiScale(), 'g', 6),
                                  tr("Report file was successfully created.<br />"), click));
    QUTILS_CHECK(connect(page, &qcontrols::CMessageWidget::linkActivated, this, [folder] {
        if (!QDesktopServices::openUrl(qutils::fileUrl(folder)))
            QUTILS_LOG(qutils::LevelWarning) << "the desktop could not open " << folder;
    }));
    qcontrols::CModalDialogTemplate dialog(page, {qcontrols::EDialogButton::Ok}, this, Qt::FramelessWindowHint);
    dialog.setObjectName(QStringLiteral("reportCreatedDlg"));
    dialog.exec();
}

QString CAnalyzeDlg::chooseReportDestination()
{
    const QString start = CSettings::instance()->lastReport().absolutePath();
    const QString chosen = askSaveFileName(nullptr, tr("Choose destination for report"), start,
                                           QStringLiteral("(*.pdf);;") + tr("All Files") + QStringLiteral(" (*)"),
                                           QStringLiteral("pdf"));
    if (!chosen.isEmpty())
        CSettings::instance()->setLastReport(QFileInfo(chosen));
    return chosen;
}

bool CAnalyzeDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pathLabel && event->type() == QEvent::Resize)
        m_pathLabel->setText(m_pathLabel->fontMetrics().elidedText(
            m_fullPath, Qt::ElideMiddle, m_pathLabel->contentsRect().width() - m_pathLabel->indent()));
    return QWidget::eventFilter(watched, event);
}
