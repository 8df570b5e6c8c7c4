#pragma once
// The program's result codes: one status vocabulary with stable lower-case keys (they cross the
// integration protocol) and translated texts.
#include <qutils/enumtexttable.h>

#include <QList>
#include <QString>

class Error
{
public:
    enum Code : int {
        Invalid = 0,
        Success = 1,
        Fatal = 2,
        CannotWriteToTempFolder = 3,
        BrokenImage = 4,
        BrokenMetadata = 5,
        NotSupportedFormat = 6,
        InconsistentMetadata = 7,
        VariousResolution = 8,
        SmallResolution = 9,
        LargeResolution = 10,
        TooDarkForTrain = 11,
        NoisyTrainImage = 12,
        TooMuchConstantColorAreas = 13,
        CannotStoreFingerprint = 14,
        CannotOpenFingerprint = 15,
        FingerprintFileBroken = 16,
        FingerprintUnsupportedVersion = 17,
        NotInstalled = 18,
        OneChannelImage = 20,
        ImageNotJpg = 21,
        ImageFingerprintInconsistentSize = 22,
        DifferentDeviceType = 23,
        AnalysisFailed = 24,
        OverExposedForTrain = 25,
        TooMuchTextureForTrain = 26,
        InconsistentImagesSize = 27,
        CannotCreateFingerprint = 28
    };

    Error(int code = Invalid) : m_code(code) {}
    operator int() const { return m_code; }
    int code() const { return m_code; }

    // The rows of the result-code table, texts translated in the context "Error".
    static QList<qutils::SEnumTextRow> entries();

    // Shorthands for the table's lookups.
    QString key() const;
    QString text() const;

private:
    int m_code;
};

namespace qutils {
using CErrorTable = CEnumTextTable<Error>;
}
