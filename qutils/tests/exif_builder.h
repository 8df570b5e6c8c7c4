#pragma once
// Builds EXIF segments and JPEG files by hand, in either byte order, for the EXIF tests.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace exiftest {

struct Entry {
    uint16_t tag = 0;
    uint16_t format = 0;
    uint32_t count = 0;
    std::vector<uint8_t> value;   // in file byte order; placed inline when it fits in 4 bytes
    int link = -1;                // >= 0: the value field is the offset of that directory
    bool rawField = false;        // the value field is given as is
    uint32_t field = 0;
};

using Directory = std::vector<Entry>;

class Builder {
public:
    explicit Builder(bool intel) : m_intel(intel) {}

    std::vector<uint8_t> u16(uint16_t v) const
    {
        return m_intel ? std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)}
                       : std::vector<uint8_t>{uint8_t(v >> 8), uint8_t(v)};
    }
    std::vector<uint8_t> u32(uint32_t v) const
    {
        return m_intel ? std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}
                       : std::vector<uint8_t>{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    }

    Entry ascii(uint16_t tag, const std::string& text) const
    {
        Entry e{tag, 2, uint32_t(text.size() + 1), std::vector<uint8_t>(text.begin(), text.end())};
        e.value.push_back(0);
        return e;
    }
    Entry shorts(uint16_t tag, std::vector<uint16_t> values) const
    {
        Entry e{tag, 3, uint32_t(values.size()), {}};
        for (uint16_t v : values) append(e.value, u16(v));
        return e;
    }
    Entry longs(uint16_t tag, std::vector<uint32_t> values) const
    {
        Entry e{tag, 4, uint32_t(values.size()), {}};
        for (uint32_t v : values) append(e.value, u32(v));
        return e;
    }
    Entry rationals(uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> values, uint16_t format = 5) const
    {
        Entry e{tag, format, uint32_t(values.size()), {}};
        for (auto [n, d] : values) {
            append(e.value, u32(n));
            append(e.value, u32(d));
        }
        return e;
    }
    Entry bytes(uint16_t tag, std::vector<uint8_t> data, uint16_t format = 7) const
    {
        return Entry{tag, format, uint32_t(data.size()), std::move(data)};
    }
    static Entry link(uint16_t tag, int directory)
    {
        Entry e{tag, 4, 1, {}};
        e.link = directory;
        return e;
    }
    static Entry raw(uint16_t tag, uint16_t format, uint32_t count, uint32_t field)
    {
        Entry e{tag, format, count, {}};
        e.rawField = true;
        e.field = field;
        return e;
    }

    // TIFF data: header, the directories in order (directory 0 is IFD0), then the values.
    // Offsets count from the TIFF header (a maker note's own TIFF structure counts from its
    // header). next[i] >= 0 links directory i to that directory (IFD0 to IFD1, say);
    // every other next-directory link is 0.
    std::vector<uint8_t> tiff(const std::vector<Directory>& dirs, const std::vector<int>& next = {}) const
    {
        std::vector<size_t> dirPos(dirs.size());
        size_t pos = 8;
        for (size_t i = 0; i < dirs.size(); ++i) {
            dirPos[i] = pos;
            pos += 2 + 12 * dirs[i].size() + 4;
        }
        std::vector<uint8_t> out;
        append(out, m_intel ? std::vector<uint8_t>{'I', 'I'} : std::vector<uint8_t>{'M', 'M'});
        append(out, u16(42));
        append(out, u32(uint32_t(dirPos.empty() ? 8 : dirPos[0])));
        std::vector<uint8_t> values;
        for (const Directory& d : dirs) {
            append(out, u16(uint16_t(d.size())));
            for (const Entry& e : d) {
                append(out, u16(e.tag));
                append(out, u16(e.format));
                append(out, u32(e.count));
                if (e.rawField) {
                    append(out, u32(e.field));
                } else if (e.link >= 0) {
                    append(out, u32(uint32_t(dirPos[size_t(e.link)])));
                } else if (e.value.size() <= 4 && e.format != 5) {
                    std::vector<uint8_t> v = e.value;
                    v.resize(4, 0);
                    append(out, v);
                } else {
                    append(out, u32(uint32_t(pos + values.size())));
                    append(values, e.value);
                    if (values.size() % 2) values.push_back(0);
                }
            }
            const size_t i = size_t(&d - dirs.data());
            append(out, u32(i < next.size() && next[i] >= 0 ? uint32_t(dirPos[size_t(next[i])]) : 0));
        }
        append(out, values);
        return out;
    }

    static std::vector<uint8_t> segment(const std::vector<uint8_t>& tiff)
    {
        std::vector<uint8_t> s{'E', 'x', 'i', 'f', 0, 0};
        append(s, tiff);
        return s;
    }

    // FF D8, an APP1 segment with the body, FF D9. The APP1 length counts its two bytes.
    static std::vector<uint8_t> jpeg(const std::vector<uint8_t>& body)
    {
        std::vector<uint8_t> j{0xFF, 0xD8, 0xFF, 0xE1};
        const size_t len = body.size() + 2;
        j.push_back(uint8_t(len >> 8));
        j.push_back(uint8_t(len));
        append(j, body);
        j.push_back(0xFF);
        j.push_back(0xD9);
        return j;
    }

    static void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& from)
    {
        to.insert(to.end(), from.begin(), from.end());
    }

    bool intel() const { return m_intel; }

private:
    bool m_intel;
};

// A Nikon maker note: "Nikon" 0, version bytes, then a TIFF structure of its own.
inline std::vector<uint8_t> nikonNote(const Builder& b, const Directory& dir)
{
    std::vector<uint8_t> note{'N', 'i', 'k', 'o', 'n', 0, 0x02, 0x10, 0x00, 0x00};
    Builder::append(note, b.tiff({dir}));
    return note;
}

} // namespace exiftest
