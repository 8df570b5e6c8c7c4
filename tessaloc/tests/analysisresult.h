#pragma once
// A match result as the engine reports it, for tests that script or show results.
#include <tessaloc/fingerprint.h>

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

} // namespace testsupport
