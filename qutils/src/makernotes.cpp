// Maker-note readers: Apple (a text of tag 0x0011), Canon (the lens name) and Nikon (body serial
// number, lens ranges and the lens name from the lens table). They never fail the parse; what
// they cannot read stays as the EXIF directories left it.
#include "qutils/exifinfo.h"

#include "exif_bytes.h"

#include <algorithm>
#include <cctype>
#include <cstring>

using exif::fits;
using exif::get16;
using exif::get32;

namespace {

// Minimum lengths below which a maker note is not looked at: Apple's directory count sits at
// 14, Canon's at 0, and Nikon's header runs to byte 22.
constexpr size_t kAppleMinLength = 16;
constexpr size_t kCanonMinLength = 2;
constexpr size_t kNikonMinLength = 22;

// This table is partial: it holds only rows whose values are known here. Identification bytes
// without a row give no lens name rather than a guessed one.
const exif::NikonLensRow kNikonLenses[] = {
    {{0x01, 0x58, 0x50, 0x50, 0x14, 0x14, 0x02, 0x00}, {0}, "Nikon", "JAA00901", "AF Nikkor 50mm f/1.8"},
    {{0x01, 0x58, 0x50, 0x50, 0x14, 0x14, 0x05, 0x00}, {0}, "Nikon", "JAA00901", "AF Nikkor 50mm f/1.8"},
    {{0x02, 0x42, 0x44, 0x5C, 0x2A, 0x34, 0x02, 0x00}, {0}, "Nikon", "JAA72701", "AF Zoom-Nikkor 35-70mm f/3.3-4.5"},
    {{0x00, 0x58, 0x64, 0x64, 0x20, 0x20, 0x00, 0x00}, {0}, "Soligor", "", "C/D Macro MC 90mm f/2.5"},
    {{0}, {0}, nullptr, nullptr, nullptr},
};

void readApple(EXIFInfo& info, const std::vector<uint8_t>& note, bool intel)
{
    info.appleMakerNoteText.clear();
    const uint64_t n = note.size();
    if (n < kAppleMinLength)
        return;
    const uint8_t* d = note.data();
    const uint64_t count = get16(d + 14, intel);
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t q = 16 + 12 * k;
        if (!fits(q, 12, n))
            return;
        if (get16(d + q, intel) != 0x0011)
            continue;
        const uint32_t at = get32(d + q + 8, intel);
        if (at != 0xFFFFFFFFu && at < n) {
            const uint8_t* s = d + at;
            const void* zero = std::memchr(s, 0, size_t(n - at));
            const size_t len = zero ? size_t(static_cast<const uint8_t*>(zero) - s) : size_t(n - at);
            info.appleMakerNoteText.assign(reinterpret_cast<const char*>(s), len);
        }
        return;
    }
}

void readCanon(EXIFInfo& info, const std::vector<uint8_t>& note, const uint8_t* segment, uint64_t segmentLength,
               bool intel)
{
    const uint64_t n = note.size();
    if (n < kCanonMinLength)
        return;
    const uint8_t* d = note.data();
    const uint64_t count = get16(d, intel);
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t q = 2 + 12 * k;
        if (!fits(q, 12, n))
            return;
        if (get16(d + q, intel) != 149 || get16(d + q + 2, intel) != 2)
            continue;
        // The value lies in the EXIF segment, whose offsets count from its TIFF header.
        const EXIFInfo::DirectoryEntry e = exif::readEntryAt(d + q, segment, segmentLength, 6, intel);
        if (e.isValid())
            info.lensInfo.lensName = e.text;
    }
}

void readNikon(EXIFInfo& info, const std::vector<uint8_t>& note)
{
    const uint64_t n = note.size();
    if (n < kNikonMinLength)
        return;
    const uint8_t* d = note.data();
    if (std::memcmp(d, "Nikon\0", 6) != 0)
        return;
    if (d[10] != d[11] || (d[10] != 'I' && d[10] != 'M'))
        return;
    const bool intel = d[10] == 'I';
    if (get16(d + 12, intel) != 42)
        return;
    constexpr uint64_t base = 10;
    const uint64_t o = get32(d + 14, intel);
    if (!fits(base + o, 2, n))
        return;
    const uint64_t count = get16(d + base + o, intel);
    if (!fits(base + o, 2 + 12 * count + 4, n))
        return;

    std::vector<uint8_t> lensData;
    for (uint64_t k = 0; k < count; ++k) {
        EXIFInfo::DirectoryEntry e = exif::readEntry(d, n, base + o + 2 + 12 * k, base, intel);
        if (!e.isValid())
            continue;
        if (e.tag == 29 && e.format == 2) {
            info.bodySerialNumber = e.text;
        } else if (e.tag == 132 && e.format == 5) {
            double* dst[4] = {&info.lensInfo.minFocalLength, &info.lensInfo.maxFocalLength,
                              &info.lensInfo.minFNumber, &info.lensInfo.maxFNumber};
            for (size_t r = 0; r < 4 && r < e.rationals.size(); ++r)
                *dst[r] = e.rationals[r].toDouble();
        } else if (e.tag == 152) {
            if ((e.format != 1 && e.format != 7) || e.bytes.size() < 4)
                return;
            lensData = std::move(e.bytes);
        }
        // Tag 167 (the shutter count) only keys the enciphered lens data, which is not read.
    }
    if (lensData.empty())
        return;

    const std::string version(reinterpret_cast<const char*>(lensData.data()), 4);
    const uint8_t* id = nullptr;
    if (version == "0100" && lensData.size() >= 13)
        id = lensData.data() + 6;
    else if (version == "0101" && lensData.size() >= 19)
        id = lensData.data() + 11;
    // Later versions are enciphered with tables that are not available here: rather no lens
    // name than a plausible wrong one.
    if (!id)
        return;
    const std::string name = exif::lookupNikonLens(id);
    if (!name.empty())
        info.lensInfo.lensName = name;
}

} // namespace

const exif::NikonLensRow* exif::nikonLensTable()
{
    return kNikonLenses;
}

std::string exif::lookupNikonLens(const uint8_t id[6])
{
    return lookupNikonLens(id, kNikonLenses);
}

std::string exif::lookupNikonLens(const uint8_t id[6], const NikonLensRow* table)
{
    std::vector<std::string> names;
    for (const NikonLensRow* row = table; row && row->maker; ++row) {
        if (std::memcmp(row->id, id, 6) != 0)
            continue;
        std::string name = std::string(row->maker) + " " + row->lens;
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    }
    std::string out;
    for (const std::string& s : names) {
        if (!out.empty())
            out += " or ";
        out += s;
    }
    return out;
}

void exif::readMakerNote(EXIFInfo& info, const std::vector<uint8_t>& note, const uint8_t* segment,
                         uint64_t segmentLength, bool intel)
{
    if (note.empty())
        return;
    std::string maker = info.make;
    std::transform(maker.begin(), maker.end(), maker.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (maker == "apple")
        readApple(info, note, intel);
    else if (maker == "canon")
        readCanon(info, note, segment, segmentLength, intel);
    else if (maker == "nikon corporation" || maker == "nikon")
        readNikon(info, note);
}
