/*
 * Checks that a CSingleton builds one object however many threads ask, survives a constructor that
 * calls instance() or throws, and can be released and rebuilt; then the critical section's
 * re-entry and the codes and text of CException. The singletons and their counters live as long as
 * the process, so each singleton test has a class of its own and expects exact counts from a fresh
 * start.
 */
#include <qutils/criticalsection.h>
#include <qutils/exception.h>
#include <qutils/singleton.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

class Counted : public qutils::CSingleton<Counted>
{
public:
    static std::atomic<int> constructed;

private:
    // The constructor is private, so the base needs friendship to create the object and other code
    // has to go through instance().
    friend class qutils::CSingleton<Counted>;
    Counted()
    {
        // Widen the window in which a second thread could slip through.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++constructed;
    }
};
std::atomic<int> Counted::constructed{0};

class SelfReferring : public qutils::CSingleton<SelfReferring>
{
public:
    // Starts as a non-null marker, so a null found later was really returned by instance() inside
    // the constructor.
    SelfReferring* seenInside = reinterpret_cast<SelfReferring*>(1);

private:
    friend class qutils::CSingleton<SelfReferring>;
    SelfReferring() { seenInside = instance(); }
};

class FailsOnce : public qutils::CSingleton<FailsOnce>
{
public:
    static int attempts;

private:
    friend class qutils::CSingleton<FailsOnce>;
    FailsOnce()
    {
        // The counter is static and goes up before the throw, so it outlives the object that
        // failed.
        if (++attempts == 1)
            throw qutils::CException(QStringLiteral("first try"));
    }
};
int FailsOnce::attempts = 0;

} // namespace

TEST(Singleton, SixteenThreadsAtOnceConstructOnce)
{
    std::atomic<bool> go{false};
    // Sized in advance: each thread writes only its own element, so no lock is needed.
    std::vector<Counted*> seen(16, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        // The index is captured by value because the loop changes it while threads run.
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            seen[i] = Counted::instance();
        });
    }
    // Lets all waiting threads go together, so their first calls overlap.
    go = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(Counted::constructed.load(), 1);
    for (Counted* p : seen)
        EXPECT_EQ(p, seen.front());
    // Sixteen equal pointers could all be null.
    ASSERT_NE(seen.front(), nullptr);

    // release() then instance() builds a fresh object; release() without one does nothing.
    Counted::release();
    EXPECT_FALSE(Counted::exists());
    Counted::release();
    EXPECT_NE(Counted::instance(), nullptr);
    // The count proves the rebuild; the address would not, since the new object may reuse the old
    // memory.
    EXPECT_EQ(Counted::constructed.load(), 2);
}

TEST(Singleton, OwnInstanceFromInsideConstructorDoesNotBuildASecond)
{
    SelfReferring* p = SelfReferring::instance();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->seenInside, nullptr);
    EXPECT_EQ(SelfReferring::instance(), p);
}

TEST(Singleton, ThrowingConstructorIsRetriedOnNextCall)
{
    EXPECT_THROW(FailsOnce::instance(), qutils::CException);
    EXPECT_FALSE(FailsOnce::exists());
    EXPECT_NE(FailsOnce::instance(), nullptr);
    EXPECT_EQ(FailsOnce::attempts, 2);
}

TEST(CriticalSection, ReentrantAndLockerHandsOwnershipOn)
{
    qutils::CCriticalSection section;
    std::atomic<bool> otherGotIn{false};
    {
        qutils::CCriticalSectionLocker outer(&section);
        qutils::CCriticalSectionLocker inner(&section); // same thread enters again
        // Gives up the entry without leaving it: the section was entered twice and only outer
        // leaves, so one entry remains.
        inner.release();                                // now owned by "someone else"
    }
    // One entry is still held: another thread must not get in until it is left.
    std::thread other([&] {
        qutils::CCriticalSectionLocker locker(&section);
        otherGotIn = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(otherGotIn.load());
    // Leaves the remaining entry by hand, on the thread that made it.
    section.unlock();
    other.join();
    EXPECT_TRUE(otherGotIn.load());
}

TEST(Exception, CodesAndLatin1Text)
{
    const qutils::CException plain(QStringLiteral("Cannot create temporary file."));
    EXPECT_EQ(plain.code(), 1287);
    EXPECT_STREQ(plain.what(), "Cannot create temporary file.");

    const qutils::CException coded(QStringLiteral("Cannot store pdf"), 112);
    EXPECT_EQ(coded.code(), 112);

    // The first letter exists in Latin-1 as 0xE9; the other two characters do not and become
    // question marks.
    const qutils::CException wide(QStringLiteral("Caf\u00e9 \u20ac \u4e2d"));
    EXPECT_STREQ(wide.what(), "Caf\xe9 ? ?");

    qutils::CException assigned;
    assigned = coded;
    EXPECT_EQ(assigned.message(), QStringLiteral("Cannot store pdf"));
    EXPECT_EQ(assigned.code(), 112);
}
