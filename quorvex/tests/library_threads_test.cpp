// Loading libquorvex.so leaves OpenCV working on the calling thread only: hosts run photos on
// threads of their own, and a second pool inside every call would fight them for the cores.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

namespace {

// The threads OpenCV runs the pieces of a parallel loop on.
std::set<std::thread::id> loop_threads()
{
    std::mutex lock;
    std::set<std::thread::id> threads;
    cv::parallel_for_(cv::Range(0, 256), [&](const cv::Range&) {
        volatile double x = 0;
        for (int i = 0; i < 20000; ++i)
            x = x + i;
        std::lock_guard<std::mutex> guard(lock);
        threads.insert(std::this_thread::get_id());
    }, 256);
    // The pool's own hand-back is invisible to the thread sanitizer; the lock makes it plain.
    std::lock_guard<std::mutex> guard(lock);
    return threads;
}

TEST(LibraryThreads, LoadingTheLibraryKeepsOpenCvOnTheCallingThread)
{
    const std::filesystem::path lib = std::filesystem::path(TESSALOC_BINARY_DIR) / "quorvex" / "libquorvex.so";
    if (!std::filesystem::exists(lib))
        GTEST_SKIP() << lib << " not built";
    const int before = cv::getNumThreads();
    cv::setNumThreads(4);
    if (loop_threads().size() < 2) {
        cv::setNumThreads(before);
        GTEST_SKIP() << "this OpenCV runs parallel loops on one thread anyway";
    }

    void* handle = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    EXPECT_EQ(cv::getNumThreads(), 1);
    EXPECT_EQ(loop_threads(), std::set<std::thread::id> {std::this_thread::get_id()});
    ::dlclose(handle);
    cv::setNumThreads(before);
}

} // namespace
