#pragma once
// Sizes in megabytes of 2^20 bytes, as the download's dialogs show them.
#include <QString>
#include <QtGlobal>

#include <cmath>

namespace qdialogs {

// One decimal, or as many more (up to six) as a size below 0.05 MB needs to show a figure other
// than zero: "0.0 MB" would say there is nothing to download.
inline int megabyteDecimals(qint64 bytes)
{
    const double megabytes = static_cast<double>(bytes) / 1048576.0;
    int decimals = 1;
    while (decimals < 6 && bytes > 0 && std::round(megabytes * std::pow(10.0, decimals)) < 1.0)
        ++decimals;
    return decimals;
}

inline QString megabytesText(qint64 bytes, int decimals)
{
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', decimals);
}

} // namespace qdialogs
