#pragma once
// The program's side of the integration protocol: the outcome of testing one photo.
#include <qutils/resultcodes.h>

#include <QMetaType>

namespace qutils {

class CTessalocAPI
{
public:
    struct SAnalysisResult
    {
        bool matched = false;
        double probability = 0.0;
        double correlation = 0.0;
        Error code = Error::Invalid;
    };
};

} // namespace qutils

Q_DECLARE_METATYPE(qutils::CTessalocAPI::SAnalysisResult)
