#pragma once
// A re-entrant lock and its scoped locker.
#include <mutex>

namespace qutils {

class CCriticalSection
{
public:
    CCriticalSection() = default;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

// Enters the section on construction and leaves it once on destruction, unless ownership of the
// entered section was handed to another object with release().
class CCriticalSectionLocker
{
public:
    explicit CCriticalSectionLocker(CCriticalSection* section)
        : m_section(section), m_locked(section != nullptr)
    {
        if (m_section)
            m_section->lock();
    }
    ~CCriticalSectionLocker()
    {
        if (m_locked)
            m_section->unlock();
    }
    CCriticalSectionLocker(const CCriticalSectionLocker&) = delete;
    CCriticalSectionLocker& operator=(const CCriticalSectionLocker&) = delete;

    // Clears the locked flag without leaving the section: the new owner leaves it later.
    void release() { m_locked = false; }
    bool isLocked() const { return m_locked; }

private:
    CCriticalSection* m_section;
    bool m_locked;
};

} // namespace qutils
