/*
 * Builds a message page for a modal dialog: a wrapped, centred label held in the middle by two
 * springs, with a running loading animation below it on request. The constructor makes all the
 * widgets, so the text can be set and read at any time afterwards.
 */
#include <qcontrols/alertwidget.h>

#include <qcontrols/imageviewanimated.h>

#include <qutils/debuglog.h>

#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace qcontrols {

CAlertWidget::CAlertWidget(bool animated, QWidget* parent, Qt::WindowFlags flags) : CMainModalDialogWidget(parent, flags)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("AlertWidget"));
    resize(400, 300);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("msg"));
    // Plain text, so angle brackets in a message are shown as given.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    layout->addWidget(m_message);
    // Shares the free height with the spring above the label; an animation comes after it and so
    // sits at the bottom.
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    if (animated) {
        layout->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Fixed));
        m_loadingIcon = CImageViewAnimated::createLoadingIcon(this);
        layout->addWidget(m_loadingIcon, 0, Qt::AlignHCenter);
    }
}

void CAlertWidget::setText(const QString& text)
{
    m_message->setText(text);
}

QString CAlertWidget::text() const
{
    return m_message->text();
}

void CAlertWidget::onAttached()
{
    if (!m_dialog)
        QUTILS_EMPTY_LINE();
}

} // namespace qcontrols
