// Entry of the shared library. Engine calls run on the calling thread and the engine starts no
// threads of its own: callers that want speed run several photos at once, one per thread. OpenCV's
// own worker pool inside those calls would only compete with the caller's threads (and spin while
// they hold the cores), so it is switched off once, when the library is loaded.
#include <opencv2/core/utility.hpp>

#include "quorvex/export.h"

namespace {

struct SequentialOpenCv {
    SequentialOpenCv()
    {
        try {
            cv::setNumThreads(1);
        } catch (...) {
            // Left as it was: slower under load, never wrong.
        }
    }
};

const SequentialOpenCv sequential_opencv;

} // namespace
