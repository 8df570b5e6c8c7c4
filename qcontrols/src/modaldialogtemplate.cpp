#include <qcontrols/modaldialogtemplate.h>

#include <qcontrols/classicbutton.h>
#include <qcontrols/mainmodaldialogwidget.h>
#include <qcontrols/stylesheetmanager.h>

#include <qutils/appinfo.h>
#include <qutils/appsettings.h>
#include <qutils/debuglog.h>

#include <QBoxLayout>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QScreen>
#include <QSpacerItem>
#include <QThread>

#include <algorithm>

namespace qcontrols {

namespace {

const char* const Context = "qcontrols::CModalDialogTemplate";

} // namespace

QVector<CModalDialogTemplate::SButtonInfo> CModalDialogTemplate::makeButtonTable(bool withShortcuts)
{
    using D = CModalDialogTemplate;
    using K = EDialogButton;
    auto caption = [withShortcuts](const char* with, const char* without) { return withShortcuts ? with : without; };
    return {
        {QStringLiteral("btnOk"), K::Ok, QT_TRANSLATE_NOOP("qcontrols::CModalDialogTemplate", "OK"), &D::onOk},
        {QStringLiteral("btnCopyText"), K::CopyText,
         caption(QT_TRANSLATE_NOOP("qcontrols::CModalDialogTemplate", "Copy &text"),
                 QT_TRANSLATE_NOOP("qcontrols::CModalDialogTemplate", "Copy text")),
         &D::onCopyText},
        {QStringLiteral("btnHelp"), K::Help,
         caption(QT_TRANSLATE_NOOP("qcontrols::CModalDialogTemplate", "&Help"),
                 QT_TRANSLATE_NOOP("qcontrols::CModalDialogTemplate", "Help")),
         &D::onHelp},
        {QStringLiteral("btnYes"), K::Yes,
         caption(QT_TRANSLATE_NOOP("qcontrols::CModalDialogTemplate", "&Yes"),
                 QT_TRANSLATE_NOOP("qcontrols::CModalDialogTemplate", "Yes")),
         &D::onYes},
        {QStringLiteral("btnNo"), K::No,
         caption(QT_TRANSLATE_NOOP("qcontrols::CModalDialogTemplate", "&No"),
                 QT_TRANSLATE_NOOP("qcontrols::CModalDialogTemplate", "No")),
         &D::onNo},
        {QStringLiteral("btnAll"), K::All,
         caption(QT_TRANSLATE_NOOP("qcontrols::CModalDialogTemplate", "&All"),
                 QT_TRANSLATE_NOOP("qcontrols::CModalDialogTemplate", "All")),
         &D::onAll},
        {QStringLiteral("btnCancel"), K::Cancel, QT_TRANSLATE_NOOP("qcontrols::CModalDialogTemplate", "Cancel"), &D::onCancel},
        {QStringLiteral("btnClose"), K::Close,
         caption(QT_TRANSLATE_NOOP("qcontrols::CModalDialogTemplate", "&Close"),
                 QT_TRANSLATE_NOOP("qcontrols::CModalDialogTemplate", "Close")),
         &D::onClose},
        {QStringLiteral("btnBack"), K::Back,
         caption(QT_TRANSLATE_NOOP("qcontrols::CModalDialogTemplate", "&Back"),
                 QT_TRANSLATE_NOOP("qcontrols::CModalDialogTemplate", "Back")),
         &D::onBack},
        {QStringLiteral("btnNext"), K::Next,
         caption(QT_TRANSLATE_NOOP("qcontrols::CModalDialogTemplate", "Ne&xt"),
                 QT_TRANSLATE_NOOP("qcontrols::CModalDialogTemplate", "Next")),
         &D::onNext},
        {QStringLiteral("btnStart"), K::Start,
         caption(QT_TRANSLATE_NOOP("qcontrols::CModalDialogTemplate", "&Start"),
                 QT_TRANSLATE_NOOP("qcontrols::CModalDialogTemplate", "Start")),
         &D::onStart},
        {QStringLiteral("btnFinish"), K::Finish,
         caption(QT_TRANSLATE_NOOP("qcontrols::CModalDialogTemplate", "&Finish"),
                 QT_TRANSLATE_NOOP("qcontrols::CModalDialogTemplate", "Finish")),
         &D::onFinish},
        {QStringLiteral("btnView"), K::View,
         caption(QT_TRANSLATE_NOOP("qcontrols::CModalDialogTemplate", "&View"),
                 QT_TRANSLATE_NOOP("qcontrols::CModalDialogTemplate", "View")),
         &D::onView},
    };
}

const QVector<CModalDialogTemplate::SButtonInfo>& CModalDialogTemplate::buttonTable()
{
    // Read once: a change of the setting takes effect in the next process.
    static const QVector<SButtonInfo> table =
        makeButtonTable(qutils::CAppSettings::getInt(QStringLiteral("Options/DisableShortcuts"), 0) == 0);
    return table;
}

CModalDialogTemplate::CModalDialogTemplate(CMainModalDialogWidget* page, const QList<EDialogButton>& kinds,
                                           QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    if (!page)
        QUTILS_EMPTY_LINE();
    buildForm();
    createButtons();
    setButtons(kinds);
    setPage(page);
    setWindowTitle(qutils::initParams().displayName);
    setResult(0);
}

CModalDialogTemplate::CModalDialogTemplate(CMainModalDialogWidget* page, QWidget* parent, Qt::WindowFlags flags)
    : CModalDialogTemplate(page, QList<EDialogButton>(), parent, flags)
{
}

CModalDialogTemplate::~CModalDialogTemplate() = default;

void CModalDialogTemplate::buildForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ModalDialogTemplate"));
    setWindowModality(Qt::ApplicationModal);
    resize(240, 160);
    setContextMenuPolicy(Qt::PreventContextMenu);

    m_layout = new QVBoxLayout(this);
    m_layout->setObjectName(QStringLiteral("layout"));
    m_layout->setSpacing(0);
    m_layout->setContentsMargins(0, 0, 0, 0);

    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("mainWidgetFrame"));
    m_frame->setFrameShape(QFrame::StyledPanel);
    m_frame->setFrameShadow(QFrame::Raised);
    m_mainLayout = new QVBoxLayout(m_frame);
    m_mainLayout->setObjectName(QStringLiteral("mainLayout"));
    m_mainLayout->setSpacing(0);
    m_mainLayout->setContentsMargins(0, 0, 0, 0);

    m_dividingLine = new QFrame(m_frame);
    m_dividingLine->setObjectName(QStringLiteral("dividingLine"));
    m_dividingLine->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    m_dividingLine->setFrameShape(QFrame::StyledPanel);
    m_dividingLine->setFrameShadow(QFrame::Raised);
    m_mainLayout->addWidget(m_dividingLine);

    m_buttonsLayout = new QHBoxLayout;
    m_buttonsLayout->setObjectName(QStringLiteral("buttonsLayout"));
    m_buttonsLayout->setSpacing(0);
    const int buttonsMargin = CStyleSheetManager::instance()->scalePixels(10);
    m_buttonsLayout->setContentsMargins(0, buttonsMargin, -1, buttonsMargin);
    m_leftButtons = new QHBoxLayout;
    m_leftButtons->setObjectName(QStringLiteral("leftButtons"));
    m_buttonsLayout->addLayout(m_leftButtons);
    m_buttonsLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_rightButtons = new QHBoxLayout;
    m_rightButtons->setObjectName(QStringLiteral("rightButtons"));
    m_buttonsLayout->addLayout(m_rightButtons);
    m_mainLayout->addLayout(m_buttonsLayout);

    m_layout->addWidget(m_frame);
    setWindowTitle(QString());
}

void CModalDialogTemplate::createButtons()
{
    for (const SButtonInfo& row : buttonTable()) {
        auto* button = new CClassicButton(QCoreApplication::translate(Context, row.caption), QIcon(),
                                          CClassicButton::TextOnly, m_frame);
        if (row.kind == EDialogButton::Ok)
            button->setDefault(true);
        if (row.kind == EDialogButton::CopyText)
            m_leftButtons->addWidget(button);
        else
            m_rightButtons->addWidget(button, 0, Qt::AlignRight);
        m_buttons.insert(static_cast<int>(row.kind), button);
        button->setObjectName(row.objectName);
        if (qutils::CAppSettings::getInt(QStringLiteral("Options/BigButtons"), 0) != 0)
            button->setStyleSheet(CStyleSheetManager::instance()->scaleStyleSheet(
                QStringLiteral("#classicButtonText { font-size: 32rpx; }")));
        if (!connect(button, &QAbstractButton::clicked, this, row.slot))
            QUTILS_EMPTY_LINE();
    }
}

void CModalDialogTemplate::setButtons(const QList<EDialogButton>& kinds)
{
    for (CClassicButton* button : qAsConst(m_buttons))
        button->setVisible(false);
    for (auto it = kinds.crbegin(); it != kinds.crend(); ++it) {
        CClassicButton* button = m_buttons.value(static_cast<int>(*it));
        if (!button) {
            QUTILS_EMPTY_LINE();
            continue;
        }
        button->setVisible(true);
    }
}

void CModalDialogTemplate::setButtonEnabled(EDialogButton kind, bool enabled)
{
    CClassicButton* button = m_buttons.value(static_cast<int>(kind));
    if (!button) {
        QUTILS_EMPTY_LINE();
        return;
    }
    button->setEnabled(enabled);
}

void CModalDialogTemplate::setButtonVisible(EDialogButton kind, bool visible)
{
    CClassicButton* button = m_buttons.value(static_cast<int>(kind));
    if (!button) {
        QUTILS_EMPTY_LINE();
        return;
    }
    button->setVisible(visible);
}

void CModalDialogTemplate::setPage(CMainModalDialogWidget* page)
{
    if (m_page) {
        m_mainLayout->removeWidget(m_page);
        m_page->deleteLater();
    }
    m_page = page;
    if (!page)
        return;
    m_mainLayout->insertWidget(0, page, 0);
    page->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    page->m_dialog = this;
    page->onAttached();
}

void CModalDialogTemplate::setLargeFrame(bool large)
{
    m_frame->setObjectName(large ? QStringLiteral("mainWidgetFrameLarge") : QStringLiteral("mainWidgetFrame"));
}

void CModalDialogTemplate::closeWithResult(int kind)
{
    if (QThread::currentThread() != thread()) {
        // Widgets are touched on their own thread only: the result is set there too, just
        // before the close, so that nothing in between can reset it.
        if (!QMetaObject::invokeMethod(this, [this, kind] { closeWithResult(kind); }, Qt::QueuedConnection))
            QUTILS_EMPTY_LINE();
        return;
    }
    setResult(kind);
    if (!isVisible()) {
        // exec() starts by setting the result to 0: the close waits for the dialog to show.
        m_closePending = true;
        m_pendingResult = kind;
        return;
    }
    if (m_inCloseEvent) {
        // A close() from inside the close event is dropped by QWidget; finish here instead.
        finish();
        return;
    }
    if (!QMetaObject::invokeMethod(this, "close", Qt::DirectConnection))
        QUTILS_EMPTY_LINE();
}

void CModalDialogTemplate::finish()
{
    hide();
    emit finished(result());
}

void CModalDialogTemplate::answer(bool (CMainModalDialogWidget::*question)(), EDialogButton result)
{
    const bool agreed = m_page ? (m_page->*question)() : (CMainModalDialogWidget().*question)();
    if (agreed)
        closeWithResult(static_cast<int>(result));
}

void CModalDialogTemplate::accept()
{
    // QDialog's own accept would overwrite the result with 1.
    if (result() != 0) {
        finish();
        return;
    }
    answer(&CMainModalDialogWidget::handleOk, EDialogButton::Ok);
}

void CModalDialogTemplate::reject()
{
    // QDialog's own reject would overwrite the result with 0.
    if (result() != 0) {
        finish();
        return;
    }
    answer(&CMainModalDialogWidget::handleCancel, EDialogButton::Cancel);
}

void CModalDialogTemplate::onOk() { answer(&CMainModalDialogWidget::handleOk, EDialogButton::Ok); }
void CModalDialogTemplate::onFinish() { answer(&CMainModalDialogWidget::handleFinish, EDialogButton::Ok); }
void CModalDialogTemplate::onHelp() {}
void CModalDialogTemplate::onCancel() { answer(&CMainModalDialogWidget::handleCancel, EDialogButton::Cancel); }
void CModalDialogTemplate::onYes() { answer(&CMainModalDialogWidget::handleYes, EDialogButton::Yes); }
void CModalDialogTemplate::onNo() { answer(&CMainModalDialogWidget::handleNo, EDialogButton::No); }
void CModalDialogTemplate::onAll() { answer(&CMainModalDialogWidget::handleAll, EDialogButton::All); }
void CModalDialogTemplate::onClose() { answer(&CMainModalDialogWidget::handleClose, EDialogButton::Close); }
void CModalDialogTemplate::onBack() { answer(&CMainModalDialogWidget::handleBack, EDialogButton::Back); }
void CModalDialogTemplate::onNext() { answer(&CMainModalDialogWidget::handleNext, EDialogButton::Next); }
void CModalDialogTemplate::onStart() { answer(&CMainModalDialogWidget::handleStart, EDialogButton::Ok); }
void CModalDialogTemplate::onCopyText() { answer(&CMainModalDialogWidget::handleCopyText, EDialogButton::Close); }
void CModalDialogTemplate::onView() { answer(&CMainModalDialogWidget::handleView, EDialogButton::View); }

void CModalDialogTemplate::closeEvent(QCloseEvent* event)
{
    m_inCloseEvent = true;
    QDialog::closeEvent(event);
    m_inCloseEvent = false;
    emit closing();
}

void CModalDialogTemplate::layOutNow()
{
    ensurePolished();
    // Outer layouts first: each gives the parts inside it their sizes, which a hidden part's
    // own layout learns only when it is run again.
    if (layout())
        layout()->activate();
    for (QWidget* part : findChildren<QWidget*>()) {
        if (QLayout* inner = part->layout()) {
            inner->invalidate();
            inner->activate();
        }
    }
}

int CModalDialogTemplate::heightForPage()
{
    QLayout* outer = layout();
    if (!outer || !outer->hasHeightForWidth())
        return -1;
    outer->activate();
    // A text set just before has told only its own layout yet; the layouts above it learn of it
    // one posted event at a time. Every part is measured anew instead.
    for (QWidget* part : findChildren<QWidget*>())
        part->updateGeometry();
    for (QLayout* inner : findChildren<QLayout*>())
        inner->invalidate();
    return outer->totalHeightForWidth(fittedWidth());
}

int CModalDialogTemplate::fittedWidth() const
{
    // The form's first size is wider than a small scale's frame.
    return layout() ? std::min(width(), layout()->totalMaximumSize().width()) : width();
}

int CModalDialogTemplate::tallestHeight() const
{
    if (parentWidget())
        return parentWidget()->window()->height();
    if (const QScreen* shownOn = screen())
        return shownOn->availableGeometry().height();
    return QWIDGETSIZE_MAX;
}

void CModalDialogTemplate::fitToPage()
{
    // As high as the page needs at the box's width, so that a long text is read whole; never
    // lower than the design, and never higher than the window the box stands over (or the
    // screen), so that the box stays in view.
    const int needed = heightForPage();
    if (needed < 0)
        return;
    const int height = std::max(std::min(needed, tallestHeight()), minimumHeight());
    if (QSize(fittedWidth(), height) != size())
        resize(fittedWidth(), height);
}

void CModalDialogTemplate::showEvent(QShowEvent*)
{
    fitToPage();
    if (m_closePending) {
        // Queued: exec() enters its event loop only after showing, and hiding before that
        // would leave the loop running.
        m_closePending = false;
        const int kind = m_pendingResult;
        QMetaObject::invokeMethod(this, [this, kind] { closeWithResult(kind); }, Qt::QueuedConnection);
    }
    if (!parentWidget())
        return;
    const QWidget* window = parentWidget()->window();
    const QRect frame = window->frameGeometry();
    QRect area = window->rect();
    if (m_upperHalfPlacement)
        area.setBottom((area.top() + area.bottom()) / 2);
    QPoint corner = area.center() + frame.topLeft() - rect().center();
    if (m_upperHalfPlacement && corner.y() < frame.top() + 36)
        corner.setY(frame.top() + 36);
    if (corner.y() < 4)
        corner.setY(4);
    move(corner);
}

} // namespace qcontrols
