#include <tessaloc/gui/fingerprintinfo.h>

#include <tessaloc/gui/pagefunctions.h>
#include <tessaloc/settings.h>

#include <qcontrols/lineinputwidget.h>
#include <qcontrols/messageboxfactory.h>
#include <qcontrols/modaldialogtemplate.h>
#include <qcontrols/richtextbutton.h>

#include <qutils/debuglog.h>
#include <qutils/filenames.h>
#include <qutils/resultcodes.h>

#include <QBoxLayout>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QEvent>
#include <QLocale>
#include <QScrollBar>

namespace {

// The rows in the order shown; the path row goes before the description.
const InfoType::Value ShownProperties[] = {InfoType::NMSE,         InfoType::TrainingImagesCount, InfoType::Width,
                                          InfoType::Height,       InfoType::Manufacturer,        InfoType::Model,
                                          InfoType::LensInfo,     InfoType::CreationDate};

QString dateText(const QVariant& value)
{
    const QDateTime date = value.toDateTime();
    return date.isValid() ? QLocale::system().toString(date, QLocale::ShortFormat) : QString();
}

// The quality figure with three decimals, on every page and after every load alike.
QString nmseText(const QVariant& value)
{
    return QString::number(value.toDouble(), 'f', 3);
}

// The first showing: an empty text reads "unknown" (the description may be empty).
QString firstValueText(InfoType type, const QVariant& value)
{
    if (type == InfoType::CreationDate)
        return dateText(value);
    const QString text = value.toString();
    if (text.isEmpty() && type != InfoType::Description)
        return QObject::tr("unknown");
    if (type == InfoType::NMSE)
        return nmseText(value);
    return text;
}

// After another file was loaded: the values' own texts.
QString reloadedValueText(InfoType type, const QVariant& value)
{
    if (type == InfoType::CreationDate)
        return dateText(value);
    if (type == InfoType::NMSE && !value.toString().isEmpty())
        return nmseText(value);
    return value.toString();
}

// The path with a place to break the line after every separator, so that a deep path wraps
// instead of widening the panel.
QString breakablePath(const QString& path)
{
    QString shown = QDir::toNativeSeparators(qutils::readableFileName(path));
    const QChar separator = QDir::separator();
    shown.replace(separator, QString(separator) + QChar(0x200B));
    return shown;
}

} // namespace

CRowsArea::CRowsArea(QWidget* parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("fingerprintRowsArea"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
}

bool CRowsArea::hasHeightForWidth() const
{
    return widget() && widget()->hasHeightForWidth();
}

int CRowsArea::heightForWidth(int width) const
{
    return widget() ? widget()->heightForWidth(width) : QScrollArea::heightForWidth(width);
}

QSize CRowsArea::sizeHint() const
{
    // All of the rows: the base class holds a scroll area to a few dozen lines.
    return widget() ? widget()->sizeHint() : QScrollArea::sizeHint();
}

QSize CRowsArea::minimumSizeHint() const
{
    // As narrow as the rows can be; as short as one row and the scroll bar's arrows.
    if (!widget())
        return QScrollArea::minimumSizeHint();
    return QSize(widget()->minimumSizeHint().width(), verticalScrollBar()->minimumSizeHint().height());
}

bool CRowsArea::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        // The rows changed: the page asks again how high they are.
        updateGeometry();
        fitScrollBar();
    }
    return QScrollArea::eventFilter(watched, event);
}

void CRowsArea::resizeEvent(QResizeEvent* event)
{
    fitScrollBar();
    QScrollArea::resizeEvent(event);
}

void CRowsArea::fitScrollBar()
{
    // Decided on the whole width: a bar shown once would otherwise narrow the rows into needing
    // it still.
    if (!widget())
        return;
    const QSize room = contentsRect().size();
    const bool fits = widget()->heightForWidth(room.width()) <= room.height();
    setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
}

QString infoTypeText(InfoType type)
{
    return qutils::CInfoTypeTable::instance()->text(type);
}

CFingerprintInfo::CFingerprintInfo(QWidget* parent) : QWidget(parent)
{
    const QFileInfo file = CSettings::instance()->lastRecognizer();
    Error code;
    m_fingerprint = CFingerprint::load(file, code);
    if (code == Error::Success && m_fingerprint)
        m_path = qutils::absolutePathAsWritten(file.filePath());
    else
        m_fingerprint.reset();
    // The rows scroll only where a window is too short for them, as for a long description.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_rowsArea = new CRowsArea(this);
    outer->addWidget(m_rowsArea);
    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("fingerprintRows"));
    m_layout = new QVBoxLayout(rows);
    // The panel's stretches give it room above and below; margins there would only cost a short
    // window the room its rows need.
    const QMargins margins = m_layout->contentsMargins();
    m_layout->setContentsMargins(margins.left(), 0, margins.right(), 0);
    m_rowsArea->setWidget(rows);
    // The area fills what it holds with the palette's colour; the page's own shows through.
    rows->setAutoFillBackground(false);
    rebuild(m_path);
}

CFingerprintInfo::~CFingerprintInfo() = default;

void CFingerprintInfo::rebuild(const QString& shownPath)
{
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        if (QLayout* row = item->layout()) {
            while (QLayoutItem* part = row->takeAt(0)) {
                delete part->widget();
                delete part;
            }
        }
        delete item->widget();
        delete item;
    }
    m_valueLabels.clear();

    m_layout->addStretch();
    if (!m_fingerprint) {
        m_layout->addStretch();
        auto* failure = new QLabel(tr("Fingerprint cannot be loaded!"), this);
        failure->setObjectName(QStringLiteral("lbTitle"));
        m_layout->addWidget(failure);
        return;
    }

    const FingerprintProperties properties = m_fingerprint->properties();
    auto* header = new QLabel(tr("Fingerprint properties"), this);
    header->setObjectName(QStringLiteral("fingerprintHeader"));
    m_layout->addWidget(header);
    for (InfoType::Value type : ShownProperties)
        addRow(infoTypeText(type) + QStringLiteral(":  "), firstValueText(type, properties.value(type)), type);
    addRow(tr("Fingerprint path: "), breakablePath(shownPath), PathRow);
    addRow(infoTypeText(InfoType::Description) + QStringLiteral(":  "),
           firstValueText(InfoType::Description, properties.value(InfoType::Description)), InfoType::Description);

    const double scale = uiScale();
    m_layout->addSpacing(int(15 * scale));
    const int iconSide = int(25 * scale);
    auto* edit = new qcontrols::CRichTextButton(tr("Edit fingerprint description"),
                                                QIcon(QStringLiteral(":/Tessaloc/description.png")),
                                                QSize(iconSide, iconSide), this);
    edit->setAlignment(Qt::AlignLeft);
    // 30 high at scale 1 (the sheet), taller only where a small scale's caption needs more.
    edit->setObjectName(QStringLiteral("editFingerprint"));
    QUTILS_CHECK(connect(edit, &QAbstractButton::clicked, this, &CFingerprintInfo::editDescription));
    m_layout->addWidget(edit);
    m_layout->addStretch();
}

void CFingerprintInfo::addRow(const QString& caption, const QString& value, int key)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    auto* captionLabel = new QLabel(caption, this);
    captionLabel->setObjectName(QStringLiteral("fingerprintDescription"));
    captionLabel->setTextFormat(Qt::PlainText);
    auto* valueLabel = new QLabel(value, this);
    valueLabel->setObjectName(QStringLiteral("fingerprintData"));
    valueLabel->setTextFormat(Qt::PlainText);
    valueLabel->setWordWrap(true);
    valueLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The value takes the row's whole height, its text at the top: a label of one wrapped line
    // can ask for a pixel less than its font's height, and aligned it would get only that.
    valueLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(captionLabel, 0, Qt::AlignTop);
    row->addWidget(valueLabel, 1);
    m_valueLabels.insert(InfoType(key), valueLabel);
    m_layout->addLayout(row);
}

bool CFingerprintInfo::load(const QString& path)
{
    Error code;
    std::shared_ptr<CFingerprint> loaded = CFingerprint::load(QFileInfo(path), code);
    if (code != Error::Success || !loaded) {
        dimMainWindow();
        qcontrols::CMessageBoxFactory::alert(this, tr("Fingerprint cannot be loaded!"));
        undimMainWindow();
        return false;
    }
    const bool hadRows = m_fingerprint != nullptr;
    m_fingerprint = loaded;
    m_path = qutils::absolutePathAsWritten(path);
    CSettings::instance()->setLastRecognizer(QFileInfo(path));
    if (!hadRows) {
        // The panel showed the failure of its first file: the rows are made now.
        rebuild(path);
        return true;
    }
    const FingerprintProperties properties = m_fingerprint->properties();
    for (auto it = m_valueLabels.constBegin(); it != m_valueLabels.constEnd(); ++it) {
        if (int(it.key()) == PathRow)
            it.value()->setText(breakablePath(path));
        else
            it.value()->setText(reloadedValueText(it.key(), properties.value(it.key())));
    }
    return true;
}

void CFingerprintInfo::editDescription()
{
    QLabel* shown = m_valueLabels.value(InfoType::Description);
    if (!m_fingerprint || !shown) {
        QUTILS_EMPTY_LINE();
        return;
    }
    dimMainWindow();
    auto* page = new qcontrols::CLineInputWidget(tr("Fingerprint description"),
                                                 tr("Please enter the fingerprint description:"),
                                                 qcontrols::CLineInputWidget::Text);
    page->setText(shown->text());
    qcontrols::CModalDialogTemplate dialog(page, {qcontrols::EDialogButton::Ok, qcontrols::EDialogButton::Cancel}, this,
                                           Qt::FramelessWindowHint);
    dialog.exec();
    if (dialog.pressedButton() == qcontrols::EDialogButton::Ok) {
        const QString description = page->text();
        FingerprintProperties properties = m_fingerprint->properties();
        properties.insert(InfoType::Description, description);
        // The file first: the panel never shows a description that is not stored.
        if (CFingerprint::save(properties, QFileInfo(m_path), m_fingerprint->binary())) {
            m_fingerprint->setProperty(InfoType::Description, description);
            shown->setText(description);
        } else {
            qcontrols::CMessageBoxFactory::information(
                this, tr("Error"), qutils::CErrorTable::instance()->text(Error::CannotStoreFingerprint).toHtmlEscaped());
        }
    }
    undimMainWindow();
}
