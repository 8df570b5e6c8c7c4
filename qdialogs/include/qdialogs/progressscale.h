#pragma once
// Maps 64-bit task progress onto a progress bar, whose range and value are ints: a range that
// fits is used as it is, a wider one (a download above 2 GiB) is divided by the smallest power
// of two that makes it fit, so that positions never wrap.
#include <QtGlobal>

namespace qdialogs {

class CProgressScale
{
public:
    // A maximum below the minimum is taken as the minimum, as the bar does.
    void setRange(qint64 min, qint64 max);

    qint64 minimum() const { return m_min; }
    qint64 maximum() const { return m_max; }
    int barMinimum() const;
    int barMaximum() const;
    // A position outside the range shows as the nearest end.
    int barValue(qint64 pos) const;

private:
    qint64 m_min = 0;
    qint64 m_max = 1;
    // 0 with a range that fits an int: positions are used as they are. Otherwise the bar runs
    // from 0 and positions are offsets from the minimum shifted right by this many bits.
    int m_shift = 0;
    bool m_direct = true;
};

} // namespace qdialogs
