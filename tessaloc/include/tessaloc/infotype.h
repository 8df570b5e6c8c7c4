#pragma once
// The fingerprint's properties. Their keys are the member names of the fingerprint file's JSON.
#include <qutils/enumtexttable.h>

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

class InfoType
{
public:
    enum Value : int {
        Invalid = 0,
        Width = 1,
        Height = 2,
        TrainingImagesCount = 3,
        NMSE = 4,
        Manufacturer = 5,
        Model = 6,
        Description = 7,
        LensInfo = 8,
        CreationDate = 10
    };

    constexpr InfoType(Value v = Invalid) : m_value(v) {}
    constexpr explicit InfoType(int v) : m_value(v) {}
    constexpr operator int() const { return m_value; }

    // The rows {extra text (empty), translated text, key, value} in display order.
    static QList<qutils::SEnumTextRow> entries();
    // The JSON key of the property; empty for a value without a row.
    QString key() const;
    QString text() const;

private:
    int m_value;
};

typedef QMap<InfoType, QVariant> FingerprintProperties;

namespace qutils {
using CInfoTypeTable = CEnumTextTable<InfoType>;
}
