// The pages of a file mapping that a reader gave back leave the process's resident memory and
// read the same when read again; only those asked for go.
#include <platform/mappedpages.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// 8 MiB, or 2048 pages where a page is 4 KiB.
constexpr std::size_t kFileBytes = std::size_t(8) << 20;

struct MappedFile
{
    MappedFile()
    {
        // An empty TMPDIR counts as unset.
        const char* folder = std::getenv("TMPDIR");
        path = std::string(folder && *folder ? folder : "/tmp") + "/mappedpages-XXXXXX";
        // mkstemp fills in the X's, so path then names the real file, for the destructor and for
        // the resident memory queries.
        const int fd = ::mkstemp(path.data());
        EXPECT_GE(fd, 0);
        std::vector<char> bytes(kFileBytes);
        // Keeps bits 24 to 31 of the product: 0, 158 and 60 for i = 0, 1 and 2. Pages that came
        // back as zeros would change the sum.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 2654435761u) >> 24);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        data = static_cast<const unsigned char*>(::mmap(nullptr, kFileBytes, PROT_READ, MAP_PRIVATE, fd, 0));
        ::close(fd);
        // An EXPECT does not stop the constructor, so each test asserts the mapping again before
        // reading it.
        EXPECT_NE(data, MAP_FAILED);
    }
    ~MappedFile()
    {
        ::munmap(const_cast<unsigned char*>(data), kFileBytes);
        ::unlink(path.c_str());
    }
    // Reads every byte of [from, to) and sums them.
    std::uint64_t readThrough(std::size_t from, std::size_t to) const
    {
        std::uint64_t sum = 0;
        for (std::size_t i = from; i < to; ++i)
            sum += data[i];
        return sum;
    }

    std::string path;
    const unsigned char* data = nullptr;
};

TEST(MappedPages, PagesGivenBackLeaveResidentMemoryAndReadTheSameAgain)
{
    MappedFile file;
    ASSERT_NE(file.data, MAP_FAILED);
    // Reading brings every page into memory; without it there would be nothing to give back.
    const std::uint64_t sum = file.readThrough(0, kFileBytes);
    ASSERT_GE(platform::residentBytesOfFile(file.path.c_str()), (long long)(kFileBytes));

    // The first half given back, but for the page holding its end.
    platform::releaseReadPages(file.data, 0, kFileBytes / 2 + 100);
    const long long page = ::sysconf(_SC_PAGESIZE);
    // The range ends at 4194304 + 100. With 4 KiB pages, the page starting at 4194304 is only
    // partly covered and stays, so the whole second half remains resident.
    const long long left = platform::residentBytesOfFile(file.path.c_str());
    EXPECT_GE(left, (long long)(kFileBytes / 2));
    EXPECT_LE(left, (long long)(kFileBytes / 2) + page);

    platform::releaseReadPages(file.data, 0, kFileBytes);
    EXPECT_LE(platform::residentBytesOfFile(file.path.c_str()), page);
    EXPECT_EQ(file.readThrough(0, kFileBytes), sum) << "the file reads as it did";
}

TEST(MappedPages, NothingOrAnEmptyRangeIsLeftAlone)
{
    MappedFile file;
    ASSERT_NE(file.data, MAP_FAILED);
    ASSERT_GT(file.readThrough(0, kFileBytes), 0u);
    // Three ranges that must release nothing: no mapping, an end equal to the start, and an end
    // before the start, where an unsigned length would wrap to a huge value.
    platform::releaseReadPages(nullptr, 0, kFileBytes);
    platform::releaseReadPages(file.data, 4096, 4096);
    platform::releaseReadPages(file.data, kFileBytes, 0);
    EXPECT_GE(platform::residentBytesOfFile(file.path.c_str()), (long long)(kFileBytes));
    // A file the process has not mapped gives -1 rather than 0.
    EXPECT_EQ(platform::residentBytesOfFile("/no/such/file"), -1);
}

} // namespace
