// Any byte string fed to the tar splitter, directly and through the decompressor, ends in a
// result code; entries never report more data than their size. Fed to the cpio extractor, it
// writes nothing beside the target folder.
#include "basic/file_api.h"
#include "basic/strings.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>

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

// A folder of this process's own, holding only the extraction target between runs, removed at exit.
struct Scratch {
    Scratch()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "fuzzcpioXXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        folder = tmpl;
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::filesystem::path folder;
};

const std::filesystem::path& scratch()
{
    static const Scratch instance;
    return instance.folder;
}

void extractCpio(const uint8_t* data, size_t size)
{
    const std::filesystem::path target = scratch() / "t";
    {
        CFileAPI::CcpioExtractCallback cpio(basUtf8ToWide(target.string()));
        feedInTwo(cpio, data, size);
    }
    for (const auto& entry : std::filesystem::directory_iterator(scratch()))
        if (entry.path().filename() != "t")
            std::abort(); // an entry escaped the target
    std::error_code ec;
    std::filesystem::remove_all(target, ec);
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
    extractCpio(data, size);
    return 0;
}
