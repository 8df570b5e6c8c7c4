#include <qcontrols/messagewidget.h>

#include <qcontrols/imageview.h>
#include <qcontrols/imageviewanimated.h>
#include <qcontrols/stylesheetmanager.h>

#include <qutils/debuglog.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace qcontrols {

CMessageWidget::CMessageWidget(bool animated, const QIcon& icon, QWidget* parent, Qt::WindowFlags flags)
    : CMainModalDialogWidget(parent, flags)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MessageWidget"));
    resize(400, 300);
    // Lengths of the design, like the sheet's.
    const CStyleSheetManager* sheet = CStyleSheetManager::instance();
    m_verticalLayout = new QVBoxLayout(this);
    m_verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    m_verticalLayout2 = new QVBoxLayout;
    m_verticalLayout2->setObjectName(QStringLiteral("verticalLayout_2"));
    m_verticalLayout->addLayout(m_verticalLayout2);

    m_titleLabel = new QLabel(this);
    m_titleLabel->setObjectName(QStringLiteral("title"));
    m_titleLabel->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    m_titleLabel->setWordWrap(true);
    m_titleLabel->setMargin(sheet->scalePixels(20));
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_verticalLayout2->addWidget(m_titleLabel);

    m_descriptionLabel = new QLabel(this);
    m_descriptionLabel->setObjectName(QStringLiteral("description"));
    m_descriptionLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_descriptionLabel->setAlignment(Qt::AlignCenter);
    m_descriptionLabel->setWordWrap(true);
    m_descriptionLabel->setTextFormat(Qt::RichText);
    m_verticalLayout2->addWidget(m_descriptionLabel);

    if (!connect(m_descriptionLabel, &QLabel::linkActivated, this, &CMessageWidget::linkActivated))
        QUTILS_EMPTY_LINE();

    if (animated) {
        m_loadingIcon = CImageViewAnimated::createLoadingIcon(this);
        m_descriptionLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        m_verticalLayout->addWidget(m_loadingIcon, 0, Qt::AlignHCenter);
        m_verticalLayout->addItem(new QSpacerItem(10, sheet->scalePixels(50), QSizePolicy::Fixed, QSizePolicy::Fixed));
    } else if (!icon.isNull()) {
        m_image = new CImageView(this, Qt::AlignHCenter | Qt::AlignVCenter);
        m_image->setObjectName(QStringLiteral("messageImage"));
        m_image->setIcon(icon);
        m_image->setFixedSize(icon.actualSize(QSize(64, 64)));
        m_descriptionLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        m_verticalLayout->addItem(new QSpacerItem(10, sheet->scalePixels(15), QSizePolicy::Fixed, QSizePolicy::Fixed));
        m_verticalLayout->addWidget(m_image, 0, Qt::AlignHCenter);
        m_verticalLayout->addItem(new QSpacerItem(10, sheet->scalePixels(20), QSizePolicy::Fixed, QSizePolicy::Fixed));
    }
    m_descriptionLabel->setOpenExternalLinks(false);
    m_descriptionLabel->setContextMenuPolicy(Qt::NoContextMenu);
}

CMessageWidget::CMessageWidget(const QIcon& icon, bool hasButtons) : CMessageWidget(false, icon)
{
    m_hasButtons = hasButtons;
}

CMessageWidget::CMessageWidget(bool animated, bool hasButtons) : CMessageWidget(animated, QIcon())
{
    m_hasButtons = hasButtons;
}

void CMessageWidget::setTitle(const QString& title)
{
    m_titleLabel->setText(title);
}

QString CMessageWidget::title() const
{
    return m_titleLabel->text();
}

void CMessageWidget::setDescription(const QString& description)
{
    m_description = description;
    m_descriptionLabel->setText(QString(description).replace(QLatin1Char('\n'), QLatin1String("<br/>")));
}

bool CMessageWidget::handleCancel()
{
    return m_hasButtons;
}

bool CMessageWidget::handleCopyText()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(m_copyText.isEmpty() ? m_description : m_copyText, QClipboard::Clipboard);
    return false;
}

void CMessageWidget::onAttached()
{
    if (!m_dialog)
        QUTILS_EMPTY_LINE();
}

} // namespace qcontrols
