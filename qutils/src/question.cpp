#include <qutils/question.h>

#include <qutils/debuglog.h>

#include <chrono>

namespace qutils {

CQuestionBase::CQuestionBase() = default;
CQuestionBase::~CQuestionBase() = default;

void CQuestionBase::answer()
{
    bool wasOpen;
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        wasOpen = !m_answered && !m_cancelled;
        m_answered = true;
        m_condition.notify_all();
        emit answered();
    }
    QUTILS_CHECK(wasOpen);
}

void CQuestionBase::cancel()
{
    bool wasOpen;
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        wasOpen = !m_answered && !m_cancelled;
        m_cancelled = true;
        m_condition.notify_all();
        emit cancelled();
    }
    QUTILS_CHECK(wasOpen);
}

bool CQuestionBase::wait(int ownerLimit)
{
    const std::shared_ptr<CQuestionBase> self = shared_from_this();
    std::unique_lock<std::mutex> locker(m_mutex);
    if (m_answered)
        return true;
    unsigned long timeout = 200;
    while (!m_cancelled) {
        m_condition.wait_for(locker, std::chrono::milliseconds(timeout));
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
    std::unique_lock<std::mutex> locker(m_mutex);
    return m_answered;
}

bool CQuestionBase::isCancelled() const
{
    std::unique_lock<std::mutex> locker(m_mutex);
    return m_cancelled;
}

} // namespace qutils
