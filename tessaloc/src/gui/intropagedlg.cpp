#include <tessaloc/gui/intropagedlg.h>

#include <tessaloc/gui/choosepathanalyze.h>
#include <tessaloc/gui/choosepathlearn.h>
#include <tessaloc/gui/helpdlg.h>
#include <tessaloc/gui/mainwindow.h>
#include <tessaloc/gui/pagefunctions.h>

#include <qcontrols/imageview.h>
#include <qcontrols/richtextbutton.h>
#include <qdialogs/updatewizard.h>
#include <qupdates/applicationupdate.h>

#include <qutils/appinfo.h>
#include <qutils/debuglog.h>

#include <QBoxLayout>
#include <QLabel>
#include <QSpacerItem>

namespace {

// The button hugs the right edge of its row.
QHBoxLayout* rightAlignedRow(QAbstractButton* button)
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    row->addWidget(button);
    return row;
}

// Shows the page made from the intro page in the main window.
template <typename Page>
void connectPageSwitch(QAbstractButton* button, CIntroPageDlg* intro)
{
    if (!QObject::connect(button, &QAbstractButton::clicked, button, [intro] {
            if (CMainWindow* window = CMainWindow::instance())
                window->setScreen(new Page(intro));
        }))
        QUTILS_EMPTY_LINE();
}

} // namespace

QPoint versionLabelPosition(const QSize& drawnPicture, const QSize& view, int labelWidth)
{
    const int x = int(0.9200779727095516 * drawnPicture.width()) + (view.width() - drawnPicture.width()) / 2 - labelWidth;
    const int y = int(0.9569230769230769 * drawnPicture.height()) + (view.height() - drawnPicture.height()) / 2;
    return QPoint(x, y);
}

CIntroPageDlg::CIntroPageDlg(QWidget* parent) : QWidget(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("IntroPageDlg"));
    resize(1203, 699);
    setWindowTitle(tr("MainWindow"));

    m_mainLayout = createPageLayout(this, 6, 11);
    m_mainHLayout = new QHBoxLayout;
    m_mainHLayout->setObjectName(QStringLiteral("mainHLayout"));
    m_mainHLayout->setSpacing(6);
    const QMargins defaults = m_mainHLayout->contentsMargins();
    m_mainHLayout->setContentsMargins(50, 0, defaults.right(), defaults.bottom());
    m_mainLayout->addLayout(m_mainHLayout);
    m_buttonsLayout = new QVBoxLayout;
    m_buttonsLayout->setObjectName(QStringLiteral("buttonsLayout"));
    m_buttonsLayout->setSpacing(6);
    const QMargins buttonDefaults = m_buttonsLayout->contentsMargins();
    m_buttonsLayout->setContentsMargins(10, 0, buttonDefaults.right(), buttonDefaults.bottom());
    m_mainHLayout->addLayout(m_buttonsLayout);
    m_mainHLayout->addItem(new QSpacerItem(100, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));

    const QIcon next(QStringLiteral(":/Tessaloc/next.png"));
    auto* btnAnalyze = createRichTextButtonWithDescription(
        tr("Analyze"), tr("Process supplied photos<br />for a fingerprint match"), next, QStringLiteral("btnAnalyze"));
    auto* btnLearn = createRichTextButtonWithDescription(tr("Learn"), tr("Create a fingerprint<br />from reference photos"),
                                                         next, QStringLiteral("btnLearn"));
    auto* btnHelp = createRichTextButton(tr("Help"), QIcon(QStringLiteral(":/Tessaloc/help.png")), QStringLiteral("btnHelp"));
    m_btnUpdate = createRichTextButton(
        tr("Update"), createTwoStateIcon(QImage(QStringLiteral(":/Tessaloc/update.png")), Qt::white),
        QStringLiteral("btnUpdate"));

    qupdates::CApplicationUpdate* engine = qupdates::CApplicationUpdate::instance();
    if (!connect(engine, &qupdates::CApplicationUpdate::updatesAvailabilityChanged, this,
                 &CIntroPageDlg::onUpdatesAvailabilityChanged))
        QUTILS_EMPTY_LINE();
    if (!connect(m_btnUpdate, &QAbstractButton::clicked, this, &CIntroPageDlg::onUpdate))
        QUTILS_EMPTY_LINE();
    onUpdatesAvailabilityChanged();

    connectPageSwitch<CChoosePathAnalyze>(btnAnalyze, this);
    connectPageSwitch<CChoosePathLearn>(btnLearn, this);
    connectPageSwitch<CHelpDlg>(btnHelp, this);

    m_introImage = new qcontrols::CImageView(nullptr, Qt::AlignCenter);
    m_introImage->setAlignment(Qt::AlignCenter);
    m_introImage->setIconPath(QStringLiteral(":/Tessaloc/introImage2.png"));
    m_introImage->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_introImage->setObjectName(QStringLiteral("introImage"));
    m_versionLabel = new QLabel(qutils::CAppInfo::instance()->version().text() + tr(" - 64-bit"));
    m_versionLabel->setObjectName(QStringLiteral("versionLabel"));
    m_versionLabel->setTextFormat(Qt::PlainText);
    m_versionLabel->setParent(m_introImage);
    // Follows the picture when the view is resized without the page being painted.
    if (!connect(m_introImage, &qcontrols::CImageView::resized, this, &CIntroPageDlg::placeVersionLabel))
        QUTILS_EMPTY_LINE();

    m_buttonsLayout->addStretch();
    m_buttonsLayout->addLayout(rightAlignedRow(btnLearn));
    m_buttonsLayout->addLayout(rightAlignedRow(btnAnalyze));
    m_buttonsLayout->addSpacing(int(60 * uiScale()));
    m_buttonsLayout->addLayout(rightAlignedRow(btnHelp));
    m_buttonsLayout->addLayout(rightAlignedRow(m_btnUpdate));
    m_buttonsLayout->addStretch();
    m_mainHLayout->insertWidget(0, m_introImage);
    m_mainHLayout->setStretch(0, 5);
    m_mainHLayout->setStretch(1, 3);
}

CIntroPageDlg::~CIntroPageDlg() = default;

void CIntroPageDlg::onUpdatesAvailabilityChanged()
{
    m_btnUpdate->setEnabled(qupdates::CApplicationUpdate::instance()->updatesAvailability()
                            == qupdates::CApplicationUpdate::UpdateAvailable);
}

void CIntroPageDlg::onUpdate()
{
    dimMainWindow();
    try {
        qdialogs::CUpdateWizard::run(this);
    } catch (...) {
        QUTILS_EMPTY_LINE();
    }
    try {
        undimMainWindow();
    } catch (...) {
    }
}

void CIntroPageDlg::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    placeVersionLabel();
}

void CIntroPageDlg::placeVersionLabel()
{
    // The label's own size follows its styled text.
    const QSize hint = m_versionLabel->sizeHint();
    if (m_versionLabel->size() != hint)
        m_versionLabel->resize(hint);
    const QPoint spot = versionLabelPosition(m_introImage->drawnSize(), m_introImage->size(), m_versionLabel->width());
    if (m_versionLabel->pos() != spot)
        m_versionLabel->move(spot);
}
