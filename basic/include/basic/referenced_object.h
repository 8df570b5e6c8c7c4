#pragma once
// Intrusive reference counting for the library's shared objects (log writers, input streams).
// An object starts at count 0; whoever receives it from a creating operation receives it with
// one reference already taken and gives it back with release().
#include <atomic>

class CReferencedObject {
public:
    CReferencedObject() = default;
    CReferencedObject(const CReferencedObject&) = delete;
    CReferencedObject& operator=(const CReferencedObject&) = delete;
    virtual ~CReferencedObject() = default;

    long addRef() { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    long release()
    {
        long left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::atomic<long> m_refCount{0};
};
