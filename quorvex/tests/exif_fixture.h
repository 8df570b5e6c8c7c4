#pragma once
// Builds JPEG heads with EXIF data byte by byte, so tests can say exactly what a file holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace exif_fixture {

using Bytes = std::vector<uint8_t>;

enum Type : uint16_t { BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, SSHORT = 8, SLONG = 9,
    SRATIONAL = 10, FLOAT = 11, DOUBLE = 12 };

// One directory entry: the value bytes are already in the file's byte order. Values of more
// than four bytes are placed behind the directory unless raw is set, in which case rawValue
// stands in the value field as it is (a pointer, or a deliberately bad offset).
struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    Bytes value;
    bool raw = false;
    uint32_t rawValue = 0;
};

class Tiff {
public:
    explicit Tiff(bool bigEndian) : be_(bigEndian)
    {
        bytes_ = {uint8_t(be_ ? 'M' : 'I'), uint8_t(be_ ? 'M' : 'I')};
        append16(bytes_, 42);
        append32(bytes_, 8);
    }

    bool bigEndian() const { return be_; }
    Bytes& bytes() { return bytes_; }

    Bytes u16(uint16_t v) const { Bytes b; append16(b, v); return b; }
    Bytes u32(uint32_t v) const { Bytes b; append32(b, v); return b; }

    Entry ascii(uint16_t tag, const std::string& s) const
    {
        Bytes b(s.begin(), s.end());
        b.push_back(0);
        return {tag, ASCII, uint32_t(b.size()), b};
    }
    Entry shortValue(uint16_t tag, uint16_t v) const { return {tag, SHORT, 1, u16(v)}; }
    Entry pointer(uint16_t tag, uint32_t offset) const { return {tag, LONG, 1, {}, true, offset}; }
    Entry floatValue(uint16_t tag, float f) const
    {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return {tag, FLOAT, 1, u32(bits)};
    }
    Entry doubleValue(uint16_t tag, double d) const
    {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        Bytes b = be_ ? u32(uint32_t(bits >> 32)) : u32(uint32_t(bits));
        Bytes lo = be_ ? u32(uint32_t(bits)) : u32(uint32_t(bits >> 32));
        b.insert(b.end(), lo.begin(), lo.end());
        return {tag, DOUBLE, 1, b};
    }
    Entry rational(uint16_t tag, uint16_t type, int32_t num, int32_t den) const
    {
        Bytes b = u32(uint32_t(num));
        Bytes d = u32(uint32_t(den));
        b.insert(b.end(), d.begin(), d.end());
        return {tag, type, 1, b};
    }

    // Appends a directory (and its out-of-line values) at the end; returns its offset.
    uint32_t addIfd(const std::vector<Entry>& entries, uint32_t next = 0)
    {
        const uint32_t start = uint32_t(bytes_.size());
        append16(bytes_, uint16_t(entries.size()));
        uint32_t data = start + 2 + 12 * uint32_t(entries.size()) + 4;
        Bytes tail;
        for (const Entry& e : entries) {
            append16(bytes_, e.tag);
            append16(bytes_, e.type);
            append32(bytes_, e.count);
            if (e.raw) {
                append32(bytes_, e.rawValue);
            } else if (e.value.size() > 4) {
                append32(bytes_, data + uint32_t(tail.size()));
                tail.insert(tail.end(), e.value.begin(), e.value.end());
            } else {
                Bytes v = e.value;
                v.resize(4, 0);
                bytes_.insert(bytes_.end(), v.begin(), v.end());
            }
        }
        append32(bytes_, next);
        bytes_.insert(bytes_.end(), tail.begin(), tail.end());
        return start;
    }

    void setNext(uint32_t ifd, uint32_t next)
    {
        const uint32_t count = read16(ifd);
        put32(ifd + 2 + 12 * count, next);
    }
    void setValue(uint32_t ifd, int index, uint32_t value) { put32(ifd + 2 + 12 * uint32_t(index) + 8, value); }
    void setFirstOffset(uint32_t offset) { put32(4, offset); }

    void append16(Bytes& b, uint16_t v) const
    {
        if (be_) { b.push_back(uint8_t(v >> 8)); b.push_back(uint8_t(v)); }
        else { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
    }
    void append32(Bytes& b, uint32_t v) const
    {
        if (be_) { append16(b, uint16_t(v >> 16)); append16(b, uint16_t(v)); }
        else { append16(b, uint16_t(v)); append16(b, uint16_t(v >> 16)); }
    }

private:
    uint16_t read16(uint32_t at) const
    {
        return be_ ? uint16_t(bytes_[at] << 8 | bytes_[at + 1]) : uint16_t(bytes_[at + 1] << 8 | bytes_[at]);
    }
    void put32(uint32_t at, uint32_t v)
    {
        Bytes b;
        append32(b, v);
        std::memcpy(&bytes_[at], b.data(), 4);
    }

    bool be_;
    Bytes bytes_;
};

// A marker segment: FF marker, big-endian length (counting itself), payload.
inline Bytes segment(uint8_t marker, const Bytes& payload)
{
    const size_t length = payload.size() + 2;
    Bytes s = {0xFF, marker, uint8_t(length >> 8), uint8_t(length)};
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}

inline Bytes app1Exif(const Bytes& tiff)
{
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    return segment(0xE1, payload);
}

inline Bytes app0Jfif()
{
    return segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
}

// Start of scan with a little entropy data and the end marker.
inline Bytes scan()
{
    Bytes s = segment(0xDA, {1, 1, 0, 0, 0x3F, 0});
    s.insert(s.end(), {0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD9});
    return s;
}

// SOI followed by the given segments.
inline Bytes jpeg(const std::vector<Bytes>& segments)
{
    Bytes out = {0xFF, 0xD8};
    for (const auto& s : segments)
        out.insert(out.end(), s.begin(), s.end());
    return out;
}

// An encoded JPEG with an APP1 placed right after its start-of-image marker.
inline Bytes withApp1(const Bytes& encoded, const Bytes& app1)
{
    Bytes out(encoded.begin(), encoded.begin() + 2);
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), encoded.begin() + 2, encoded.end());
    return out;
}

// A big-endian or little-endian head with make, model and orientation in IFD0.
inline Bytes cameraHead(bool bigEndian, const std::string& make, const std::string& model, uint16_t orientation)
{
    Tiff t(bigEndian);
    t.addIfd({t.ascii(271, make), t.ascii(272, model), t.shortValue(274, orientation)});
    return jpeg({app0Jfif(), app1Exif(t.bytes()), scan()});
}

// A segment of almost 64 KB: many directories, every pointer and link aiming back at itself or
// at its neighbours.
inline Bytes selfPointingDirectories()
{
    Tiff t(false);
    std::vector<uint32_t> ifds;
    while (t.bytes().size() < 60000) {
        std::vector<Entry> entries;
        for (int i = 0; i < 40; ++i)
            entries.push_back(t.pointer(i % 2 ? 34665 : 40965, 8));
        ifds.push_back(t.addIfd(entries));
    }
    for (size_t i = 0; i < ifds.size(); ++i) {
        t.setNext(ifds[i], ifds[i]);
        for (int e = 0; e < 40; ++e)
            t.setValue(ifds[i], e, ifds[(i + size_t(e)) % ifds.size()]);
    }
    return jpeg({app1Exif(t.bytes()), scan()});
}

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A fresh folder under the temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvex_test_XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace exif_fixture
