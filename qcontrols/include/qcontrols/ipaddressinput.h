#pragma once
// An IPv4 address typed into four number fields: a field that fills up passes the focus on, the
// arrow keys step between fields, Return confirms.
#include <QLineEdit>
#include <QList>
#include <QString>
#include <QWidget>

namespace qcontrols {

// One number of the address, 0 to 255.
class CIPAddressInputField : public QLineEdit
{
    Q_OBJECT
public:
    CIPAddressInputField();

    int index() const { return m_index; }
    void setIndex(int index) { m_index = index; }

signals:
    void confirmed();
    void moveNext(int index);
    void movePrev(int index);

protected:
    // Return and Enter confirm; Left and Right step to the neighbouring field; a key that fills
    // the field (its third digit) steps to the next one.
    void keyPressEvent(QKeyEvent* event) override;
    // Selects the whole number, so that typing replaces it.
    void focusInEvent(QFocusEvent* event) override;

private:
    int m_index = -1;
};

class CIPAddressInput : public QWidget
{
    Q_OBJECT
public:
    enum Kind : int {
        IPv4 = 0
    };
    // Kind 0 has four fields; any other kind has none. The label between fields shows "."
    // whatever the separator.
    CIPAddressInput(int kind, const QString& separator, QWidget* parent = nullptr);

    // Fields take the parts of the text in order. A part that is empty, no number or out of
    // 0..255 shows 0; a field without a part (the text has fewer) is left empty, so an empty
    // text clears the address. A count of parts other than the fields' is noted in the log.
    void setText(const QString& text);
    // The fields' texts joined by the separator; empty fields stay empty.
    QString text() const;

    int fieldCount() const { return m_fields.size(); }
    CIPAddressInputField* field(int index) const { return m_fields.value(index); }

signals:
    void returnPressed();

protected:
    // Passes the focus to the first empty field, else to the last.
    void focusInEvent(QFocusEvent* event) override;

private:
    static int fieldCountOf(int kind);
    void focusField(int index);

    int m_kind;
    QString m_separator;
    QList<CIPAddressInputField*> m_fields;
};

} // namespace qcontrols
