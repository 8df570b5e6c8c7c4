#include <tessaloc/gui/pagefunctions.h>

#include <tessaloc/gui/mainwindow.h>

#include <qcontrols/imageview.h>
#include <qcontrols/messageboxfactory.h>
#include <qcontrols/richtextbutton.h>

#include <qutils/debuglog.h>

#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QPixmap>

namespace {

QWidget* currentPage()
{
    CMainWindow* window = CMainWindow::instance();
    QWidget* page = window ? window->currentScreen() : nullptr;
    if (!page)
        QUTILS_EMPTY_LINE();
    return page;
}

QString oneLineStyle(double scale)
{
    return QStringLiteral("font-size: %1px; font-family: 'Segoe UI Light'; padding: 0; margin: 0;")
        .arg(int(29 * scale));
}

QString titleStyle(double scale)
{
    return QStringLiteral("font-size: %1px; color: white; font-family: 'Segoe UI Light';").arg(int(33 * scale));
}

QString descriptionStyle(double scale)
{
    return QStringLiteral("font-size: %1px; color: #6f6f6f; font-family: 'Segoe UI'; line-height: %2px;")
        .arg(QString::number(int(17 * scale)), QString::number(int(20 * scale)));
}

} // namespace

double uiScale()
{
    const CMainWindow* window = CMainWindow::instance();
    return window ? window->scale() : 1.0;
}

QWidget* boxParent(QWidget* fallback)
{
    if (CMainWindow* window = CMainWindow::instance())
        return window;
    return fallback ? fallback->window() : nullptr;
}

void dimMainWindow()
{
    QWidget* page = currentPage();
    if (!page)
        return;
    auto* effect = new QGraphicsOpacityEffect;
    effect->setOpacity(0.6);
    page->setGraphicsEffect(effect);
}

void undimMainWindow()
{
    if (QWidget* page = currentPage())
        page->setGraphicsEffect(nullptr);
}

void informOverDimmedPage(QWidget* parent, const QString& title, const QString& text)
{
    dimMainWindow();
    qcontrols::CMessageBoxFactory::information(parent, title, text);
    undimMainWindow();
}

QString plainToolTip(const QString& text)
{
    return QStringLiteral("<p style=\"white-space: pre\">%1</p>").arg(text.toHtmlEscaped());
}

QVBoxLayout* createPageLayout(QWidget* page, int spacing, int margin)
{
    auto* row = new QHBoxLayout(page);
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(spacing);
    row->setContentsMargins(margin, margin, margin, margin);
    auto* column = new QVBoxLayout;
    column->setObjectName(QStringLiteral("mainLayout"));
    column->setSpacing(spacing);
    row->addLayout(column);
    return column;
}

QString richTextCaption(const QString& caption, double scale)
{
    return QStringLiteral("<html><head/><body><div align=\"right\" style=\"%2\">%1</div></body></html>")
        .arg(caption, oneLineStyle(scale));
}

QString richTextCaptionWithDescription(const QString& title, const QString& description, double scale)
{
    // One arg call, so a "%2" inside the title is not filled again.
    return QStringLiteral("<html><head/><body><div align=\"right\" style=\"%3\">%1</div>"
                          "<div align=\"right\" style=\"%4\">%2</div></body></html>")
        .arg(title, description, titleStyle(scale), descriptionStyle(scale));
}

qcontrols::CRichTextButton* createRichTextButton(const QString& caption, const QIcon& icon, const QString& objectName)
{
    auto* button = new qcontrols::CRichTextButton(richTextCaption(caption, uiScale()), icon, QSize(0, 0));
    button->setObjectName(objectName);
    return button;
}

qcontrols::CRichTextButton* createRichTextButtonWithDescription(const QString& title, const QString& description,
                                                                const QIcon& icon, const QString& objectName)
{
    auto* button = new qcontrols::CRichTextButton(richTextCaptionWithDescription(title, description, uiScale()), icon,
                                                  QSize(0, 0));
    button->setObjectName(objectName);
    return button;
}

qcontrols::CRichTextButton* createHomeButton(const QString& caption, const QString& objectName)
{
    qcontrols::CRichTextButton* button =
        createRichTextButton(caption, QIcon(QStringLiteral(":/Tessaloc/home.png")), objectName);
    QUTILS_CHECK(QObject::connect(button, &QAbstractButton::clicked, button, [] {
        if (CMainWindow* window = CMainWindow::instance())
            window->showIntroPage();
        else
            QUTILS_EMPTY_LINE();
    }));
    return button;
}

void setRichTextButtonText(QAbstractButton* button, const QString& title, const QString& description)
{
    if (!button) {
        QUTILS_EMPTY_LINE();
        return;
    }
    button->setText(richTextCaptionWithDescription(title, description, uiScale()));
    button->updateGeometry();
}

QIcon createTwoStateIcon(const QImage& image, const QColor& colour)
{
    QIcon icon;
    QImage disabled = image;
    qcontrols::replaceColor(disabled, qRgb(255, 255, 255), qRgb(130, 130, 130));
    icon.addPixmap(QPixmap::fromImage(disabled), QIcon::Disabled, QIcon::Off);
    QImage normal = image;
    qcontrols::replaceColor(normal, qRgb(255, 255, 255), colour.rgb());
    icon.addPixmap(QPixmap::fromImage(normal), QIcon::Normal, QIcon::Off);
    return icon;
}
