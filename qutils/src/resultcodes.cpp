#include <qutils/resultcodes.h>
#include <qutils/tessalocapi.h>

#include <QCoreApplication>

namespace {


// The key of a code is its name in lower case.
const qutils::SEnumTextSource CodeTexts[] = {
    {Error::Invalid, "Invalid", QT_TRANSLATE_NOOP("Error", "Unknown error")},
    {Error::Success, "Success", QT_TRANSLATE_NOOP("Error", "Success")},
    {Error::Fatal, "Fatal", QT_TRANSLATE_NOOP("Error", "Fatal error")},
    {Error::CannotWriteToTempFolder, "CannotWriteToTempFolder", QT_TRANSLATE_NOOP("Error", "Cannot write to temporary folder")},
    {Error::BrokenImage, "BrokenImage", QT_TRANSLATE_NOOP("Error", "File cannot be opened")},
    {Error::BrokenMetadata, "BrokenMetadata", QT_TRANSLATE_NOOP("Error", "Photo header contains incorrect length")},
    {Error::NotSupportedFormat, "NotSupportedFormat", QT_TRANSLATE_NOOP("Error", "Photo format is not supported")},
    {Error::InconsistentMetadata, "InconsistentMetadata", QT_TRANSLATE_NOOP("Error", "Photo metadata is inconsistent")},
    {Error::VariousResolution, "VariousResolution", QT_TRANSLATE_NOOP("Error", "Photos have different size")},
    {Error::SmallResolution, "SmallResolution", QT_TRANSLATE_NOOP("Error", "Photo has too small resolution")},
    {Error::LargeResolution, "LargeResolution", QT_TRANSLATE_NOOP("Error", "Photo has too large resolution")},
    {Error::TooDarkForTrain, "TooDarkForTrain", QT_TRANSLATE_NOOP("Error", "Photo is too dark for learning")},
    {Error::NoisyTrainImage, "NoisyTrainImage", QT_TRANSLATE_NOOP("Error", "Photo has too much noise for learning")},
    {Error::TooMuchConstantColorAreas, "TooMuchConstantColorAreas", QT_TRANSLATE_NOOP("Error", "Photo has too many constant color areas")},
    {Error::CannotStoreFingerprint, "CannotStoreFingerprint", QT_TRANSLATE_NOOP("Error", "Unable to store fingerprint")},
    {Error::CannotOpenFingerprint, "CannotOpenFingerprint", QT_TRANSLATE_NOOP("Error", "Unable to open fingerprint")},
    {Error::FingerprintFileBroken, "FingerprintFileBroken", QT_TRANSLATE_NOOP("Error", "Fingerprint file is broken")},
    {Error::FingerprintUnsupportedVersion, "FingerprintUnsupportedVersion", QT_TRANSLATE_NOOP("Error", "Unsupported version of fingerprint")},
    {Error::NotInstalled, "NotInstalled", QT_TRANSLATE_NOOP("Error", "Tessaloc is not installed")},
    {Error::OneChannelImage, "OneChannelImage", QT_TRANSLATE_NOOP("Error", "Photo has just one channel")},
    {Error::ImageNotJpg, "ImageNotJpg", QT_TRANSLATE_NOOP("Error", "Photo is not a valid JPG file")},
    {Error::ImageFingerprintInconsistentSize, "ImageFingerprintInconsistentSize", QT_TRANSLATE_NOOP("Error", "Size is incompatible with fingerprint")},
    {Error::DifferentDeviceType, "DifferentDeviceType", QT_TRANSLATE_NOOP("Error", "Different camera type")},
    {Error::AnalysisFailed, "AnalysisFailed", QT_TRANSLATE_NOOP("Error", "Analysis failed")},
    {Error::OverExposedForTrain, "OverExposedForTrain", QT_TRANSLATE_NOOP("Error", "Photo is too bright for learning")},
    {Error::TooMuchTextureForTrain, "TooMuchTextureForTrain", QT_TRANSLATE_NOOP("Error", "Photo contains too many textures for learning")},
    {Error::InconsistentImagesSize, "InconsistentImagesSize", QT_TRANSLATE_NOOP("Error", "Photos have different size")},
    {Error::CannotCreateFingerprint, "CannotCreateFingerprint", QT_TRANSLATE_NOOP("Error", "Unable to create fingerprint")},
};

const int AnalysisResultType = qRegisterMetaType<qutils::CTessalocAPI::SAnalysisResult>("qutils::CTessalocAPI::SAnalysisResult");

} // namespace

QList<qutils::SEnumTextRow> Error::entries()
{
    return qutils::enumTextRows(CodeTexts, "Error");
}

QString Error::key() const
{
    return qutils::CErrorTable::instance()->key(m_code);
}

QString Error::text() const
{
    return qutils::CErrorTable::instance()->text(m_code);
}
