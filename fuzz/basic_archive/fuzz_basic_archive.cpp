// Any byte string fed to the tar splitter, directly and through the decompressor, ends in a
// result code; entries never report more data than their size.
#include "basic/file_api.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

class Target : public IContainerDataCallback {
public:
    void onHeader(const void*, size_t) override {}
    void onNotify(uint32_t) override {}
    void onEntry(const std::string&, uint64_t size) override
    {
        m_size = size;
        m_got = 0;
    }
    void onData(const void*, size_t length) override
    {
        m_got += length;
        if (m_got > m_size)
            std::abort();
    }
    void onEntryEnd() override {}

private:
    uint64_t m_size = 0;
    uint64_t m_got = 0;
};

void feedInTwo(CDataCallback& cb, const uint8_t* data, size_t size)
{
    const size_t half = size / 3;
    if (cb.consume(data, half) == 0 && cb.consume(data + half, size - half) == 0)
        cb.finish();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        Target target;
        CFileAPI::CUntarDataCallback untar;
        untar.setTarget(&target);
        feedInTwo(untar, data, size);
    }
    {
        Target target;
        CFileAPI::CUntarDataCallback untar;
        untar.setTarget(&target);
        CFileAPI::CUnzipDataCallback unzip(&untar, true);
        feedInTwo(unzip, data, size);
    }
    return 0;
}
