#pragma once
// Process-wide objects created on first use.
#include <qutils/criticalsection.h>

#include <QObject>

#include <atomic>
#include <type_traits>

namespace qutils {

// Base of a singleton type T (CRTP). T may keep its constructor private and befriend
// CSingleton<T>. Concurrent first calls construct one object; the pointer is published only
// after the constructor has finished. A call of instance() from inside T's own constructor on
// the same thread returns nullptr instead of building a second object.
template <class T>
class CSingleton
{
public:
    static T* instance()
    {
        T* p = pointer().load(std::memory_order_acquire);
        if (p)
            return p;
        CCriticalSectionLocker locker(&section());
        p = pointer().load(std::memory_order_acquire);
        if (!p) {
            if (constructing())
                return nullptr;
            constructing() = true;
            try {
                p = new T();
            } catch (...) {
                constructing() = false;
                throw;
            }
            constructing() = false;
            pointer().store(p, std::memory_order_release);
        }
        return p;
    }

    // Destroys the object if one exists; a later instance() builds a fresh one. QObject-based
    // singletons go through deleteLater.
    static void release()
    {
        if (!pointer().load(std::memory_order_acquire))
            return;
        CCriticalSectionLocker locker(&section());
        T* p = pointer().exchange(nullptr, std::memory_order_acq_rel);
        if (!p)
            return;
        if constexpr (std::is_base_of_v<QObject, T>)
            static_cast<QObject*>(p)->deleteLater();
        else
            delete p;
    }

    static bool exists() { return pointer().load(std::memory_order_acquire) != nullptr; }

protected:
    CSingleton() = default;
    ~CSingleton() = default;

private:
    static std::atomic<T*>& pointer()
    {
        static std::atomic<T*> p{nullptr};
        return p;
    }
    // Never destroyed, so late callers during process exit still find a valid lock.
    static CCriticalSection& section()
    {
        static CCriticalSection* s = new CCriticalSection;
        return *s;
    }
    // Only read and written with section() held.
    static bool& constructing()
    {
        static bool flag = false;
        return flag;
    }
};

} // namespace qutils
