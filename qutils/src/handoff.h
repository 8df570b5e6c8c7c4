#pragma once
// Qt 5 orders its signal connections and thread-pool queues with futex-based mutexes that the
// thread sanitizer cannot see. These calls tell it about such an ordering, so state handed over
// that way is not reported as a race; outside a sanitized build they are nothing.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace qutils::detail {

// Everything written before this call on one thread...
inline void handoffRelease([[maybe_unused]] const void* key)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(key));
#endif
}

// ...is seen by a thread after it makes this call with the same key.
inline void handoffAcquire([[maybe_unused]] const void* key)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(key));
#endif
}

} // namespace qutils::detail
