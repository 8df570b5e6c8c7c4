#include <qdialogs/progressscale.h>

#include <limits>

namespace qdialogs {

namespace {

constexpr qint64 IntMin = std::numeric_limits<int>::min();
constexpr qint64 IntMax = std::numeric_limits<int>::max();

// max - min without overflow; max >= min.
quint64 span(qint64 min, qint64 max)
{
    return static_cast<quint64>(max) - static_cast<quint64>(min);
}

} // namespace

void CProgressScale::setRange(qint64 min, qint64 max)
{
    m_min = min;
    m_max = qMax(min, max);
    m_direct = m_min >= IntMin && m_max <= IntMax;
    m_shift = 0;
    if (!m_direct) {
        const quint64 width = span(m_min, m_max);
        while ((width >> m_shift) > static_cast<quint64>(IntMax))
            ++m_shift;
    }
}

int CProgressScale::barMinimum() const
{
    return m_direct ? static_cast<int>(m_min) : 0;
}

int CProgressScale::barMaximum() const
{
    return m_direct ? static_cast<int>(m_max) : static_cast<int>(span(m_min, m_max) >> m_shift);
}

int CProgressScale::barValue(qint64 pos) const
{
    pos = qBound(m_min, pos, m_max);
    return m_direct ? static_cast<int>(pos) : static_cast<int>(span(m_min, pos) >> m_shift);
}

} // namespace qdialogs
