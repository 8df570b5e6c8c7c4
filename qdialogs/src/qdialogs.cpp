#include <qdialogs/qdialogs.h>

namespace qdialogs {

void init()
{
}

void deinit()
{
}

} // namespace qdialogs
