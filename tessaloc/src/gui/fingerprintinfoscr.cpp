#include <tessaloc/gui/fingerprintinfoscr.h>

#include <tessaloc/gui/analyzedlg.h>
#include <tessaloc/gui/choosepathanalyze.h>
#include <tessaloc/gui/filedialogs.h>
#include <tessaloc/gui/fingerprintinfo.h>
#include <tessaloc/gui/mainwindow.h>
#include <tessaloc/gui/pagefunctions.h>
#include <tessaloc/settings.h>

#include <qcontrols/richtextbutton.h>

#include <qutils/debuglog.h>

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>

namespace {

void showPage(QWidget* page)
{
    if (CMainWindow* window = CMainWindow::instance())
        window->setScreen(page);
    else
        QUTILS_EMPTY_LINE();
}

} // namespace

CFingerprintInfoScr::CFingerprintInfoScr(const QFileInfoList& photos, QWidget* parent)
    : QWidget(parent), m_photos(photos)
{
    const double scale = uiScale();
    auto scaled = [scale](int pixels) { return int(pixels * scale); };

    auto* layout = new QVBoxLayout(this);
    // The stretches keep the parts apart; spacing beside them would only cost a short window room.
    layout->setSpacing(0);
    layout->addStretch();
    auto* centre = new QHBoxLayout;
    centre->addSpacing(scaled(100));
    auto* column = new QVBoxLayout;
    m_info = new CFingerprintInfo;
    column->addWidget(m_info);

    auto* changeRow = new QHBoxLayout;
    changeRow->addSpacing(scaled(8));
    auto* change = new qcontrols::CRichTextButton(tr("Choose different fingerprint"),
                                                  QIcon(QStringLiteral(":/Tessaloc/fingerprint.png")), QSize(), this);
    change->setObjectName(QStringLiteral("changePathBtn"));
    changeRow->addWidget(change, 0, Qt::AlignLeft);
    column->addLayout(changeRow);
    column->addSpacing(scaled(5));

    auto* options = new QWidget(this);
    auto* optionsLayout = new QVBoxLayout(options);
    auto* header = new QLabel(tr("Analysis options"), options);
    header->setObjectName(QStringLiteral("fingerprintHeader"));
    optionsLayout->addWidget(header);
    m_skipOtherCameraBox = new QCheckBox(tr("Skip photos from different camera (EXIF)"), options);
    m_skipOtherCameraBox->setObjectName(QStringLiteral("fingerprintSettings"));
    optionsLayout->addWidget(m_skipOtherCameraBox);
    m_pdfReportBox = new QCheckBox(tr("Automatically generate PDF report"), options);
    m_pdfReportBox->setObjectName(QStringLiteral("fingerprintSettings"));
    optionsLayout->addWidget(m_pdfReportBox);
    column->addWidget(options);

    // The column runs to the same margin on the right, so that a long path wraps only there.
    centre->addLayout(column, 1);
    centre->addSpacing(scaled(100));
    layout->addLayout(centre);
    layout->addStretch();

    auto* navigation = new QHBoxLayout;
    navigation->addStretch();
    qcontrols::CRichTextButton* back = createRichTextButton(tr("Back"), QIcon(QStringLiteral(":/Tessaloc/back.png")),
                                                            QStringLiteral("btnNavigateBackLeft"));
    navigation->addWidget(back);
    navigation->addSpacing(scaled(100));
    qcontrols::CRichTextButton* next = createRichTextButton(tr("Next"), QIcon(QStringLiteral(":/Tessaloc/next.png")),
                                                            QStringLiteral("btnNavigateNext"));
    navigation->addWidget(next);
    layout->addLayout(navigation);

    QUTILS_CHECK(connect(next, &QAbstractButton::clicked, this, &CFingerprintInfoScr::onNext));
    QUTILS_CHECK(connect(back, &QAbstractButton::clicked, this, &CFingerprintInfoScr::goBack));
    QUTILS_CHECK(connect(change, &QAbstractButton::clicked, this, &CFingerprintInfoScr::chooseFingerprint));
}

CFingerprintInfoScr::~CFingerprintInfoScr() = default;

void CFingerprintInfoScr::onNext()
{
    QString report;
    if (m_pdfReportBox->isChecked()) {
        report = CAnalyzeDlg::chooseReportDestination();
        if (report.isEmpty())
            return;
    }
    showPage(new CAnalyzeDlg(m_photos, report, m_skipOtherCameraBox->isChecked(), this));
}

void CFingerprintInfoScr::goBack()
{
    showPage(new CChoosePathAnalyze(this));
}

void CFingerprintInfoScr::chooseFingerprint()
{
    dimMainWindow();
    const QString chosen = askOpenFileName(this, tr("Select fingerprint file"),
                                           CSettings::instance()->lastRecognizer().absoluteFilePath(),
                                           fingerprintFileFilter());
    undimMainWindow();
    if (!chosen.isEmpty())
        m_info->load(chosen);
}
