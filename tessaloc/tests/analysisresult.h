#pragma once
// A match result, a fingerprint's properties and the progress of learning one as the engine
// reports them, for tests that script or show results.
#include <tessaloc/fingerprint.h>

#include <QFileInfo>
#include <QString>

#include <vector>

namespace testsupport {

inline CFingerprint::SAnalysisResult analysisResult(bool matched, double probability, double correlation, int code)
{
    CFingerprint::SAnalysisResult result;
    result.matched = matched;
    result.probability = probability;
    result.correlation = correlation;
    result.code = code;
    return result;
}

// The properties of a fingerprint learned from five photos of the Nikon D70.
inline FingerprintProperties d70Properties(double nmse, const QString& description)
{
    FingerprintProperties properties;
    properties.insert(InfoType::Width, 3008);
    properties.insert(InfoType::Height, 2000);
    properties.insert(InfoType::TrainingImagesCount, 5);
    properties.insert(InfoType::NMSE, nmse);
    properties.insert(InfoType::Manufacturer, QStringLiteral("NIKON CORPORATION"));
    properties.insert(InfoType::Model, QStringLiteral("NIKON D70"));
    properties.insert(InfoType::Description, description);
    return properties;
}

// One progress call of the engine while it learns a fingerprint.
struct SProgressCall
{
    int percent;
    float nmse;
    float variance;
};

// The engine's progress calls while it learns a fingerprint of the photos into `destination`, as
// the fingerprint object passes them on; empty when learning fails.
inline std::vector<SProgressCall> engineProgress(const QFileInfoList& photos, const QString& destination)
{
    // The engine takes a plain function, so the calls are gathered in a static.
    static std::vector<SProgressCall> calls;
    calls.clear();
    const Error code = CFingerprint::create(photos, QFileInfo(destination), [](int percent, float nmse, float variance) {
        calls.push_back({percent, nmse, variance});
    });
    return code == Error::Success ? calls : std::vector<SProgressCall>();
}

} // namespace testsupport
