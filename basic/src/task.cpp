/*
 * Runs a unit of work once, lets other threads cancel it or wait for it, and reports its life and
 * progress to subscribers. execute takes the work through prepare, run, finish and complete, while
 * an atomic state decides whether a cancel came before or during the run. Completion flags under
 * m_doneLock wake waiters and let a canceller hold a subtask back from completing. Progress calls
 * share a range, a position and a text template under m_progressLock and publish after releasing
 * it, so a subscriber can report progress itself without a deadlock.
 */
#include "basic/task.h"

#include "basic/error_codes.h"
#include "basic/log.h"

#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <exception>

namespace basic {

namespace {

const std::wstring kRangeTag = L"<RANGE>";
const std::wstring kPercentTag = L"<PERCENT>";
const std::wstring kTimeTag = L"<TIME>";
const std::wstring kTimeTagParen = L"(<TIME>)";

// vswprintf returns a negative value when the result and its terminator do not fit in 100 wide
// characters, so longer text comes back empty, not cut.
std::wstring format100(const wchar_t* format, ...)
{
    wchar_t buf[100];
    va_list args;
    va_start(args, format);
    int n = std::vswprintf(buf, 100, format, args);
    va_end(args);
    return n < 0 ? std::wstring() : std::wstring(buf, static_cast<size_t>(n));
}

} // namespace

CTask::CTask(bool flag, void* context) : m_context(context), m_flag(flag) {}

CTask::~CTask() = default;

uint32_t CTask::tickCount() const
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::wstring CTask::loadResourceString(int id) const
{
    switch (id) {
    case kResHoursLeft:
        return L"%ls hours left";
    case kResSecondsLeft:
        return L"%ls seconds left";
    default:
        return L"%ls minutes left";
    }
}

void CTask::signalDone()
{
    std::lock_guard<std::mutex> g(m_doneLock);
    m_done = true;
    m_doneCond.notify_all();
}

void CTask::complete(int result)
{
    // The result is stored before m_done is set, so a waiter that wakes up reads this value.
    m_result.store(result);
    {
        // Take the completion guard for good; a canceller that holds it finishes first.
        std::unique_lock<std::mutex> g(m_doneLock);
        m_doneCond.wait(g, [this] { return !m_completionHeld; });
        m_completed = true;
        m_done = true;
        m_doneCond.notify_all();
    }
    // Waiters may already have returned by now, so the task must outlive execute, not just wait.
    // What a subscriber throws is logged and dropped, since the task has already completed.
    try {
        publish(&CTaskEventSubscriber::onTaskFinished, result);
    } catch (const std::exception& e) {
        basLogError("Error in task %s", e.what());
    } catch (...) {
        basLogError("Unknown error in task");
    }
}

void CTask::execute()
{
    // One call passes, however many race; it alone may move the state to running, so a state
    // it finds cancelled was cancelled before the task ran.
    if (m_entered.exchange(true))
        return;
    int expected = Idle;
    // Fails when cancel has already set the state. Then prepare and run are skipped, but the
    // started event, finish and complete still follow.
    bool fresh = m_state.compare_exchange_strong(expected, Running);
    int result = -1;
    try {
        publish(&CTaskEventSubscriber::onTaskStarted);
        if (fresh) {
            result = prepare();
            if (result == 0)
                result = run();
        } else {
            // The canceller stores its code before it signals; it may still be on its way.
            std::unique_lock<std::mutex> g(m_doneLock);
            m_doneCond.wait(g, [this] { return m_done; });
            result = m_result.load();
        }
        result = finish(result);
    } catch (const std::exception& e) {
        basLogDebug("Unhandled exception during task evaluation: %s", e.what());
        result = -1;
        basLogError("Error in task %s", e.what());
    } catch (...) {
        basLogDebug("Unhandled exception during task evaluation");
        result = -1;
        basLogError("Unknown error in task");
    }
    // Also after an exception: a waiter without a time limit must wake.
    complete(result);
}

bool CTask::cancel(unsigned code)
{
    int previous = m_state.exchange(Cancelled);
    if (previous == Cancelled)
        return false;
    if (previous == Idle) {
        // The work has not begun and execute will not start it, so the code becomes the result at
        // once. After cancel(5), m_result holds 5 until finish in a later execute replaces it.
        m_cancelled.store(true);
        m_result.store(static_cast<int>(code));
        signalDone();
    } else {
        CTask* child = nullptr;
        bool cancelChild = false;
        {
            // runSubTask clears m_child under this lock, so the pointer is valid while
            // lockCompletion runs. Once the hold succeeds, the child's execute has to wait in
            // complete, which keeps the child usable after m_childLock is released.
            std::lock_guard<std::mutex> g(m_childLock);
            child = m_child;
            cancelChild = child && child->lockCompletion();
        }
        if (cancelChild) {
            child->cancel(code);
            child->unlockCompletion();
        } else {
            onCancel();
        }
        m_cancelled.store(true);
    }
    publish(&CTaskEventSubscriber::onTaskCancelled);
    return true;
}

uint32_t CTask::wait(uint32_t ms)
{
    std::unique_lock<std::mutex> g(m_doneLock);
    if (ms == kWaitInfinite) {
        m_doneCond.wait(g, [this] { return m_done; });
        return kWaitObject0;
    }
    return m_doneCond.wait_for(g, std::chrono::milliseconds(ms), [this] { return m_done; }) ? kWaitObject0
                                                                                          : kWaitTimeout;
}

uint32_t CTask::waitWithMessages(uint32_t ms) { return wait(ms); }

int CTask::runSubTask(CTask* child)
{
    if (!child)
        return kBasErrorInvalidParameter;
    {
        std::lock_guard<std::mutex> g(m_childLock);
        m_child = child;
    }
    child->execute();
    std::lock_guard<std::mutex> g(m_childLock);
    m_child = nullptr;
    return child->getResult();
}

// Makes complete wait until unlockCompletion is called. False means the task has completed or
// another canceller holds it; the caller must then not unlock.
bool CTask::lockCompletion()
{
    std::lock_guard<std::mutex> g(m_doneLock);
    if (m_completed || m_completionHeld)
        return false;
    m_completionHeld = true;
    return true;
}

void CTask::unlockCompletion()
{
    std::lock_guard<std::mutex> g(m_doneLock);
    m_completionHeld = false;
    m_doneCond.notify_all();
}

void CTask::notify(int value) { publish(&CTaskEventSubscriber::onTaskNotify, value); }

void CTask::setProgressRange(int minimum, int maximum)
{
    std::wstring tmpl;
    {
        std::lock_guard<std::mutex> g(m_progressLock);
        m_position = minimum;
        m_minimum = minimum;
        m_lastPosTime = 0;
        // Widened before subtracting because an int difference can overflow: from -2147483648 to
        // 2147483647 it is 4294967295, which is then capped at 2147483647.
        long long span = std::llabs(static_cast<long long>(maximum) - minimum);
        m_span = span > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(span);
        m_startTime = tickCount();
        tmpl = m_template;
    }
    publish(&CTaskEventSubscriber::onProgressRange, minimum, maximum);
    if (!tmpl.empty())
        setProgressText(tmpl);
}

void CTask::setProgressPos(int position)
{
    uint32_t now = tickCount();
    bool publishIt = false;
    std::wstring tmpl;
    {
        std::lock_guard<std::mutex> g(m_progressLock);
        long long moved = std::llabs(static_cast<long long>(m_position) - position);
        // Limits events to one per 50 ms unless the move exceeds a fiftieth of the span: with a
        // span of 1000, a move of 21 publishes at once and one of 20 does not. The sum is 64-bit
        // so that it cannot wrap; now being below m_lastPosTime means the tick count itself
        // wrapped.
        publishIt = uint64_t(now) >= uint64_t(m_lastPosTime) + 50 || now < m_lastPosTime || moved > m_span / 50;
        if (publishIt) {
            m_lastPosTime = now;
            // Updated only when publishing, so small skipped moves add up against the last
            // published position.
            m_position = position;
        }
        tmpl = m_template;
    }
    if (publishIt)
        publish(&CTaskEventSubscriber::onProgressPos, position);
    if (!tmpl.empty())
        setProgressText(tmpl);
}

// Text with a tag is kept in m_template, so that later range and position calls fill it in again;
// text without one clears the template and ends the refreshing.
void CTask::setProgressText(const std::wstring& text)
{
    std::wstring copy = text;
    {
        std::lock_guard<std::mutex> g(m_progressLock);
        long long done = static_cast<long long>(m_position) - m_minimum;
        bool found = false;

        size_t at = copy.find(kRangeTag);
        if (at != std::wstring::npos) {
            found = true;
            m_template = text;
            if (m_span != 0 && done <= m_span)
                copy.replace(at, kRangeTag.size(), format100(L"%d/%d", static_cast<int>(done), m_span));
            else
                copy.erase(at, kRangeTag.size());
        }
        at = copy.find(kPercentTag);
        if (at != std::wstring::npos) {
            found = true;
            m_template = text;
            if (m_span != 0)
                copy.replace(at, kPercentTag.size(), format100(L"%d %%", static_cast<int>(done * 100.0 / m_span)));
            else
                copy.erase(at, kPercentTag.size());
        }
        at = copy.find(kTimeTag);
        if (at != std::wstring::npos) {
            found = true;
            m_template = text;
            uint32_t elapsed = tickCount() - m_startTime;
            bool estimated = false;
            std::wstring number;
            int resource = kResMinutesLeft;
            if (m_span != 0 && done > 0 && elapsed > 1000) {
                double fraction = static_cast<double>(done) / m_span;
                // The total time by proportion, less the part already spent: 50 of 200 after 30000
                // ms gives 120000 ms in all, three quarters of it left, so 90 seconds.
                double secondsLeft = (elapsed / fraction) * (1.0 - fraction) / 1000.0;
                // A position past the span makes the value negative and counts as no estimate. The
                // upper bound keeps the cast to int in range.
                if (secondsLeft >= 0 && secondsLeft < 3600.0 * 1001) {
                    int seconds = static_cast<int>(secondsLeft);
                    int hours = seconds / 3600;
                    if (hours <= 1000) {
                        estimated = true;
                        if (hours > 0) {
                            // 7500 seconds gives 2:05. Below an hour one unit is added: 150
                            // seconds shows 3 minutes, while 90 seconds is less than two full
                            // minutes and shows 91 seconds.
                            number = format100(L"%d:%02d", hours, (seconds / 60) % 60);
                            resource = kResHoursLeft;
                        } else if (seconds / 60 > 1) {
                            number = format100(L"%d", seconds / 60 + 1);
                            resource = kResMinutesLeft;
                        } else {
                            number = format100(L"%d", seconds + 1);
                            resource = kResSecondsLeft;
                        }
                    }
                }
            }
            if (!estimated)
                number = L"?";
            std::wstring formatted = format100(loadResourceString(resource).c_str(), number.c_str());
            size_t paren = copy.find(kTimeTagParen);
            if (!estimated && paren != std::wstring::npos)
                copy.erase(paren, kTimeTagParen.size());
            else
                copy.replace(copy.find(kTimeTag), kTimeTag.size(), formatted);
        }
        if (!found)
            m_template.clear();
    }
    publish(&CTaskEventSubscriber::onProgressText, copy);
}

} // namespace basic
