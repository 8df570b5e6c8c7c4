#include <qutils/question.h>

#include <qutils/debuglog.h>

namespace qutils {

CQuestionBase::CQuestionBase() = default;
CQuestionBase::~CQuestionBase() = default;

void CQuestionBase::answer()
{
    bool wasOpen;
    {
        QMutexLocker locker(&m_mutex);
        wasOpen = !m_answered && !m_cancelled;
        m_answered = true;
        m_condition.wakeAll();
        emit answered();
    }
    QUTILS_CHECK(wasOpen);
}

void CQuestionBase::cancel()
{
    bool wasOpen;
    {
        QMutexLocker locker(&m_mutex);
        wasOpen = !m_answered && !m_cancelled;
        m_cancelled = true;
        m_condition.wakeAll();
        emit cancelled();
    }
    QUTILS_CHECK(wasOpen);
}

bool CQuestionBase::wait(int ownerLimit)
{
    const std::shared_ptr<CQuestionBase> self = shared_from_this();
    QMutexLocker locker(&m_mutex);
    if (m_answered)
        return true;
    unsigned long timeout = 200;
    while (!m_cancelled) {
        m_condition.wait(&m_mutex, timeout);
        if (timeout < 60000)
            timeout *= 2;
        if (self.use_count() <= ownerLimit)
            return m_answered;
        if (m_answered)
            return true;
    }
    return false;
}

bool CQuestionBase::isAnswered() const
{
    QMutexLocker locker(&m_mutex);
    return m_answered;
}

bool CQuestionBase::isCancelled() const
{
    QMutexLocker locker(&m_mutex);
    return m_cancelled;
}

} // namespace qutils
