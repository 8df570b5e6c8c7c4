#pragma once
// The walk from one JPEG marker to the next, shared by every reader of a JPEG's segments: the EXIF
// reader, the search for the end of the data, the picture's claim and the decode from the DC.

namespace qutils::internal {

constexpr int kJpegStartOfImage = 0xD8;
constexpr int kJpegEndOfImage = 0xD9;
constexpr int kJpegStartOfScan = 0xDA;

// Markers without a length and a segment after them: TEM, RST0 to RST7, SOI and EOI.
constexpr bool isStandaloneJpegMarker(int code)
{
    return code == 0x01 || (code >= 0xD0 && code <= kJpegEndOfImage);
}

// The code of the next marker in the bytes that `next` gives one at a time (-1 once they run
// out), and -1 at their end. What comes before the marker's 0xFF, its fill bytes 0xFF, and any
// 0xFF 0x00 (a stuffed data byte, not a marker) are passed over, as libjpeg's marker reader
// passes over them.
template <class NextByte>
int nextJpegMarker(NextByte&& next)
{
    for (;;) {
        int code = next();
        while (code >= 0 && code != 0xFF)
            code = next();
        while (code == 0xFF)
            code = next();
        if (code != 0)
            return code;
    }
}

} // namespace qutils::internal
