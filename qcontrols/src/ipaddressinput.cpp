/*
 * Takes a numeric address in a row of small fields, one per part, with dots between them. A field
 * does not know its neighbours: it emits the index it wants to move to, and the surrounding widget
 * wraps that index and sets the focus. Text is split and joined with the configured separator,
 * whatever the labels show.
 */
#include <qcontrols/ipaddressinput.h>

#include <qutils/debuglog.h>

#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>

namespace qcontrols {

CIPAddressInputField::CIPAddressInputField()
{
    setMaxLength(3);
    setValidator(new QIntValidator(0, 255, this));
}

void CIPAddressInputField::keyPressEvent(QKeyEvent* event)
{
    // Enter and the arrows end here and do not reach QLineEdit: Left and Right change the field,
    // not the cursor position. The index sent may be one outside the row; focusField wraps it.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        emit confirmed();
        return;
    case Qt::Key_Left:
        emit movePrev(m_index - 1);
        return;
    case Qt::Key_Right:
        emit moveNext(m_index + 1);
        return;
    default:
        break;
    }
    // Typing 5 after "25" gives "255" and moves on; typing 2 after "1" gives "12" and stays.
    const QString before = text();
    QLineEdit::keyPressEvent(event);
    // Only a key that completed the number moves on: Shift, Home or a copy in a full field
    // change nothing and stay.
    if (text() != before && text().size() == 3)
        emit moveNext(m_index + 1);
}

void CIPAddressInputField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // The whole number is selected, so the next digit typed replaces it.
    selectAll();
}

// ---------------------------------------------------------------------------------------------

CIPAddressInput::CIPAddressInput(int kind, const QString& separator, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_separator(separator)
{
    auto* layout = new QHBoxLayout;
    // An unknown kind gives 0: no fields are made, and the focus methods return early on the empty
    // list.
    const int count = fieldCountOf(kind);
    for (int i = 0; i < count; ++i) {
        auto* field = new CIPAddressInputField;
        // Fixed pixels: three digits and the sheet's padding whatever the scale.
        field->setStyleSheet(QStringLiteral("max-width: 45px; min-width: 45px; qproperty-alignment: AlignHCenter;"));
        // Must equal the field's place in m_fields, since focusField uses it to find the
        // neighbour.
        field->setIndex(i);
        if (!connect(field, &CIPAddressInputField::confirmed, this, &CIPAddressInput::returnPressed))
            QUTILS_EMPTY_LINE();
        if (!connect(field, &CIPAddressInputField::moveNext, this, &CIPAddressInput::focusField))
            QUTILS_EMPTY_LINE();
        if (!connect(field, &CIPAddressInputField::movePrev, this, &CIPAddressInput::focusField))
            QUTILS_EMPTY_LINE();
        m_fields.append(field);
        layout->addWidget(field);
        if (i + 1 < count) {
            layout->addSpacing(10);
            layout->addWidget(new QLabel(QStringLiteral("."), this));
            layout->addSpacing(10);
        }
    }
    // Also makes this widget the parent of the fields, which were created without one.
    setLayout(layout);
}

int CIPAddressInput::fieldCountOf(int kind)
{
    if (kind == IPv4)
        return 4;
    QUTILS_EMPTY_LINE();
    return 0;
}

void CIPAddressInput::focusField(int index)
{
    if (m_fields.isEmpty())
        return;
    const int count = m_fields.size();
    // With four fields, Right in the last one sends 4, and 4 % 4 = 0 is the first; Left in the
    // first sends -1 and goes to the last.
    const int target = index < 0 ? count - 1 : index % count;
    m_fields.at(target)->setFocus(Qt::OtherFocusReason);
}

void CIPAddressInput::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    if (m_fields.isEmpty())
        return;
    // The widget passes its focus on to the first empty field, or to the last one when all are
    // filled: with 10 and 0 entered, the third gets it.
    for (CIPAddressInputField* field : qAsConst(m_fields)) {
        if (field->text().isEmpty()) {
            field->setFocus(event->reason());
            return;
        }
    }
    m_fields.last()->setFocus(event->reason());
}

void CIPAddressInput::setText(const QString& text)
{
    // An empty text has one empty part, but means no address at all.
    const QStringList parts = text.isEmpty() ? QStringList() : text.split(m_separator, Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.size() != m_fields.size())
        QUTILS_EMPTY_LINE();
    // Goes by the fields, not the parts: missing parts clear their fields and surplus ones are
    // dropped. With "." as separator, "10.5" fills two fields and empties two, and "10..300.x"
    // gives 10, 0, 0, 0.
    for (int i = 0; i < m_fields.size(); ++i) {
        if (i >= parts.size()) {
            m_fields.at(i)->clear();
            continue;
        }
        const QString& part = parts.at(i);
        int value = 0;
        if (part.isEmpty()) {
            QUTILS_EMPTY_LINE();
        } else {
            value = part.toInt(nullptr, 10); // no number: 0
            if (value < 0 || value > 255) {
                QUTILS_EMPTY_LINE();
                value = 0;
            }
        }
        m_fields.at(i)->setText(QString::number(value));
    }
}

// Joins the fields unchecked, so four empty ones with "." give "...", not an empty text.
QString CIPAddressInput::text() const
{
    QStringList texts;
    for (const CIPAddressInputField* field : m_fields)
        texts << field->text();
    return texts.join(m_separator);
}

} // namespace qcontrols
