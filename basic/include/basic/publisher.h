#pragma once
// The library's observer: an object that derives from CPublisher<Subscriber> keeps a list of
// subscribers (not owned) and calls one operation of every subscriber per event, passing itself
// first. Subscribers are called under the publisher's re-entrant lock on the publishing thread,
// so a subscriber may publish again but must not subscribe to the same publisher.
#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

namespace basic {

template <typename Subscriber>
class CPublisher {
public:
    CPublisher() = default;
    CPublisher(const CPublisher&) = delete;
    CPublisher& operator=(const CPublisher&) = delete;
    virtual ~CPublisher() = default;

    // Appends; the same subscriber may be appended twice and is then called twice.
    void subscribe(Subscriber* subscriber)
    {
        std::lock_guard<std::recursive_mutex> g(m_publisherLock);
        m_subscribers.push_back(subscriber);
    }

    // Drops every occurrence of the subscriber: at once, or, when called from inside a
    // publication, at its end (the subscriber receives nothing more meanwhile).
    void unsubscribe(Subscriber* subscriber)
    {
        std::lock_guard<std::recursive_mutex> g(m_publisherLock);
        m_dropped.insert(subscriber);
        if (m_depth == 0)
            purgeDropped();
    }

    size_t subscriberCount() const
    {
        std::lock_guard<std::recursive_mutex> g(m_publisherLock);
        return m_subscribers.size();
    }

    // The lock subscribers are called under; callers that add subscribers while a publication
    // may run on another thread need nothing more than subscribe().
    std::recursive_mutex& publisherLock() const { return m_publisherLock; }

protected:
    // Calls `op` on every subscriber not dropped, with the publishing object (the class that
    // derives from this publisher) first and then `args`.
    template <typename Publisher, typename... Params, typename... Args>
    void publish(void (Subscriber::*op)(Publisher*, Params...), Args&&... args)
    {
        std::lock_guard<std::recursive_mutex> g(m_publisherLock);
        Publisher* self = dynamic_cast<Publisher*>(this);
        struct Depth {
            CPublisher* p;
            explicit Depth(CPublisher* q) : p(q) { ++p->m_depth; }
            ~Depth()
            {
                if (--p->m_depth == 0)
                    p->purgeDropped();
            }
        } depth(this);
        // Index loop: a subscriber that publishes again may not add to the list, but the list
        // must stay valid if it does.
        for (size_t i = 0; i < m_subscribers.size(); ++i) {
            Subscriber* s = m_subscribers[i];
            if (m_dropped.count(s))
                continue;
            (s->*op)(self, args...);
        }
    }

    // Marks a subscriber to be dropped at the end of the current or next publication.
    void dropSubscriber(Subscriber* subscriber)
    {
        std::lock_guard<std::recursive_mutex> g(m_publisherLock);
        m_dropped.insert(subscriber);
    }

private:
    void purgeDropped()
    {
        for (Subscriber* s : m_dropped)
            m_subscribers.erase(std::remove(m_subscribers.begin(), m_subscribers.end(), s), m_subscribers.end());
        m_dropped.clear();
    }

    mutable std::recursive_mutex m_publisherLock;
    std::vector<Subscriber*> m_subscribers;
    std::set<Subscriber*> m_dropped;
    int m_depth = 0;
};

} // namespace basic
