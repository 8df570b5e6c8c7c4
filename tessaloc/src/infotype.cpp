#include <tessaloc/infotype.h>

#include <QCoreApplication>

namespace {

// Display order; the key of a row is its name in lower case.
const qutils::SEnumTextSource InfoRows[] = {
    {InfoType::Invalid, "Invalid", QT_TRANSLATE_NOOP("InfoType", "invalid")},
    {InfoType::Width, "Width", QT_TRANSLATE_NOOP("InfoType", "Photo width")},
    {InfoType::Height, "Height", QT_TRANSLATE_NOOP("InfoType", "Photo height")},
    {InfoType::Manufacturer, "Manufacturer", QT_TRANSLATE_NOOP("InfoType", "Camera manufacturer (EXIF)")},
    {InfoType::Model, "Model", QT_TRANSLATE_NOOP("InfoType", "Camera model (EXIF)")},
    {InfoType::TrainingImagesCount, "TrainingImagesCount", QT_TRANSLATE_NOOP("InfoType", "Number of reference photos")},
    {InfoType::NMSE, "NMSE", QT_TRANSLATE_NOOP("InfoType", "Normalised mean square error (NMSE)")},
    {InfoType::CreationDate, "CreationDate", QT_TRANSLATE_NOOP("InfoType", "Fingerprint created")},
    {InfoType::Description, "Description", QT_TRANSLATE_NOOP("InfoType", "Fingerprint description")},
    {InfoType::LensInfo, "LensInfo", QT_TRANSLATE_NOOP("InfoType", "Lens model (EXIF)")},
};

} // namespace

QList<qutils::SEnumTextRow> InfoType::entries()
{
    return qutils::enumTextRows(InfoRows, "InfoType");
}

QString InfoType::key() const
{
    return qutils::CInfoTypeTable::instance()->key(m_value);
}

QString InfoType::text() const
{
    return qutils::CInfoTypeTable::instance()->text(m_value);
}
