/*
 * Decodes a progressive, Huffman-coded JPEG at one eighth of its size, with one pixel for each 8 x
 * 8 block. decode() walks the marker segments in file order and gathers the frame, the quantizers
 * and the Huffman tables that readDcScan() needs. A first DC scan fills its components' samples
 * with block means, and once the last component is done picture() turns them into an image and the
 * rest of the file stays unread. One CByteSource feeds the parsers and the bit reader, so each
 * must stop exactly where the next begins. A file it cannot handle gives a null image.
 */
#include "jpegdc.h"

#include "jpegmarkers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <vector>

namespace qutils::internal {

namespace {

constexpr int kBufferBytes = 64 * 1024;
constexpr int kMaxComponents = 3;
// libjpeg's limit on the blocks of one MCU of an interleaved scan.
constexpr int kMaxBlocksInMcu = 10;
// A DC coefficient of 8-bit samples lies within +-2^11; a predictor far beyond it is damage.
constexpr int kMaxPredictor = 1 << 15;
// libjpeg refuses a picture with a longer side.
constexpr int kMaxSide = 65500;

// Gives the number of steps, not the rounded value: roundUp(17, 8) is 3.
qint64 roundUp(qint64 value, qint64 step)
{
    return (value + step - 1) / step;
}

// The file's bytes in order, read in pieces; -1 once they run out, a read fails or the read is
// given up.
class CByteSource
{
public:
    CByteSource(QIODevice& device, const std::atomic<bool>* abort) : m_device(device), m_abort(abort), m_buffer(kBufferBytes) {}

    int next()
    {
        if (m_pos == m_end && !fill())
            return -1;
        return m_buffer[size_t(m_pos++)];
    }
    // Two bytes, the high one first: 0x01 0x02 gives 258. If either is missing the result is -1.
    int number()
    {
        const int high = next();
        const int low = next();
        return high < 0 || low < 0 ? -1 : (high << 8) | low;
    }
    bool skip(int count)
    {
        for (; count > 0; --count) {
            if (next() < 0)
                return false;
        }
        return true;
    }

private:
    bool fill()
    {
        // The flag is looked at once per piece of at most 64 KiB. m_done makes an end final: m_pos
        // and m_end stay equal, so later calls come back here and get no more data.
        if (m_done || (m_abort && m_abort->load(std::memory_order_relaxed))) {
            m_done = true;
            return false;
        }
        const qint64 got = m_device.read(reinterpret_cast<char*>(m_buffer.data()), qint64(m_buffer.size()));
        if (got <= 0) {
            m_done = true;
            return false;
        }
        m_pos = 0;
        m_end = int(got);
        return true;
    }

    QIODevice& m_device;
    const std::atomic<bool>* m_abort;
    std::vector<uint8_t> m_buffer;
    int m_pos = 0;
    int m_end = 0;
    bool m_done = false;
};

// The marker after 0xFF (and any fill bytes 0xFF); -1 at the end.
int markerAfterFF(CByteSource& in)
{
    // A result of 0 stands for a stuffed byte, that is a data byte 0xFF and no marker.
    int code = in.next();
    while (code == 0xFF)
        code = in.next();
    return code;
}

bool isRestartMarker(int code)
{
    return code >= 0xD0 && code <= 0xD7;
}

// The next marker in the bytes; -1 at their end.
int nextMarker(CByteSource& in)
{
    return nextJpegMarker([&] { return in.next(); });
}

// Skips entropy-coded data (stuffed bytes and restart markers included) to the marker that ends
// it.
int skipToMarker(CByteSource& in)
{
    int code = nextMarker(in);
    while (isRestartMarker(code))
        code = nextMarker(in);
    return code;
}

// The arrays are indexed by code length, 1 to 16, with entry 0 unused. A maxCode of -1 marks a
// length without codes; values holds the symbols in the order of their codes.
struct SHuffman
{
    bool defined = false;
    std::array<int, 17> maxCode{};
    std::array<int, 17> minCode{};
    std::array<int, 17> firstValue{};
    std::array<uint8_t, 256> values{};
    int count = 0;
};

// One segment may carry several tables; length counts the bytes left and must come out at exactly
// 0. A later definition of a DC table replaces the earlier one.
bool readHuffmanTables(CByteSource& in, int length, std::array<SHuffman, 4>& dcTables)
{
    while (length > 0) {
        const int kind = in.next();
        // The high half of the byte is the class, 0 for DC and 1 for AC, the low half the table
        // number. The 17 bytes are this one and the 16 counts.
        if (kind < 0 || (kind >> 4) > 1 || (kind & 15) > 3 || length < 17)
            return false;
        std::array<int, 17> counts{};
        int total = 0;
        for (int bits = 1; bits <= 16; ++bits) {
            counts[size_t(bits)] = in.next();
            if (counts[size_t(bits)] < 0)
                return false;
            total += counts[size_t(bits)];
        }
        length -= 17;
        if (total > 256 || total > length)
            return false;
        SHuffman table;
        table.defined = true;
        table.count = total;
        for (int i = 0; i < total; ++i) {
            const int value = in.next();
            if (value < 0)
                return false;
            table.values[size_t(i)] = uint8_t(value);
        }
        length -= total;
        // The canonical codes: lengths in order, consecutive values within a length.
        int code = 0;
        int index = 0;
        // With two codes of 2 bits and one of 3 bits, the 2-bit codes are 00 and 01; code then is
        // 2, shifted to 4, so the 3-bit code is 100 with firstValue 2.
        for (int bits = 1; bits <= 16; ++bits) {
            const int n = counts[size_t(bits)];
            table.minCode[size_t(bits)] = code;
            table.firstValue[size_t(bits)] = index;
            table.maxCode[size_t(bits)] = n > 0 ? code + n - 1 : -1;
            code += n;
            index += n;
            // More codes than the length has room for, such as three of 1 bit, mean a damaged
            // table.
            if (code > (1 << bits))
                return false;
            code <<= 1;
        }
        // AC tables are not needed: only DC coefficients are read.
        if ((kind >> 4) == 0)
            dcTables[size_t(kind & 15)] = table;
    }
    return length == 0;
}

// The bits of a scan's entropy-coded data. Past a marker (or the end of the file) it gives zero
// bits and remembers that it did: an intact scan never needs them.
class CBitReader
{
public:
    explicit CBitReader(CByteSource& in) : m_in(in) {}

    int bit()
    {
        if (m_count == 0) {
            m_byte = dataByte();
            m_count = 8;
        }
        --m_count;
        return (m_byte >> m_count) & 1;
    }
    int bits(int n)
    {
        int value = 0;
        for (int i = 0; i < n; ++i)
            value = (value << 1) | bit();
        return value;
    }
    // Adds a bit at a time until the code fits its length. In a table with the codes 00, 01 and
    // 100, the bits 1, 0, 0 give 1 and 2, both too large, then 4, which leads to index 2 + 4 - 4 =
    // 2. The result is -1 when 16 bits match nothing.
    int decode(const SHuffman& table)
    {
        int code = 0;
        for (int length = 1; length <= 16; ++length) {
            code = (code << 1) | bit();
            if (code <= table.maxCode[size_t(length)]) {
                const int index = table.firstValue[size_t(length)] + code - table.minCode[size_t(length)];
                return index >= 0 && index < table.count ? table.values[size_t(index)] : -1;
            }
        }
        return -1;
    }
    bool overrun() const { return m_overrun; }
    // The restart marker `expected` must come next; the rest of the current byte is padding.
    bool restart(int expected)
    {
        m_count = 0;
        // A marker that dataByte() has already met is used; otherwise 0xFF must be the very next
        // byte.
        if (m_marker < 0) {
            if (m_in.next() != 0xFF)
                return false;
            m_marker = markerAfterFF(m_in);
        }
        const bool found = m_marker == 0xD0 + expected;
        // Forgotten, so that dataByte() reads on behind the marker.
        m_marker = -1;
        return found;
    }
    // The marker that ends the scan.
    int end()
    {
        m_count = 0;
        if (m_marker >= 0) {
            const int marker = m_marker;
            m_marker = -1;
            return marker;
        }
        return skipToMarker(m_in);
    }

private:
    int dataByte()
    {
        if (m_marker >= 0) {
            m_overrun = true;
            return 0;
        }
        const int byte = m_in.next();
        if (byte < 0) {
            m_overrun = true;
            return 0;
        }
        if (byte != 0xFF)
            return byte;
        // 0xFF 0x00 is the data byte 0xFF. Another code is a marker, which is kept for restart()
        // or end() while the stream stands just after it.
        const int code = markerAfterFF(m_in);
        if (code == 0)
            return 0xFF;
        m_marker = code;
        m_overrun = true;
        return 0;
    }

    CByteSource& m_in;
    int m_byte = 0;
    int m_count = 0;
    int m_marker = -1;
    bool m_overrun = false;
};

// gridWidth and gridHeight count blocks and include the padding to whole MCUs; samples holds them
// row by row, gridWidth to a row.
struct SComponent
{
    int id = 0;
    int h = 1;
    int v = 1;
    int quantTable = 0;
    int gridWidth = 0;
    int gridHeight = 0;
    std::vector<uint8_t> samples; // one per block: the block's mean
    bool done = false;
};

struct SFrame
{
    bool seen = false;
    int width = 0;
    int height = 0;
    // Largest sampling factors of the components; an MCU covers 8 x maxH by 8 x maxV pixels.
    int maxH = 1;
    int maxV = 1;
    int mcusWide = 0;
    int mcusHigh = 0;
    std::vector<SComponent> components;
};

struct SScan
{
    // Indexes into SFrame::components, not the ids of the file.
    int components[4] = {};
    int dcTables[4] = {};
    int count = 0;
    // ss and se bound the coefficients of the scan, 0 to 0 being DC alone. ah is 0 in a first
    // pass, and al is the number of low bits left to later ones.
    int ss = 0;
    int se = 0;
    int ah = 0;
    int al = 0;
};

// The length passed in excludes its own two bytes and must be 6 fixed bytes and 3 per component. A
// second frame is refused, as is a height of 0.
bool readFrame(CByteSource& in, int length, SFrame& frame, qint64 fileSize)
{
    if (frame.seen || length < 6)
        return false;
    const int precision = in.next();
    frame.height = in.number();
    frame.width = in.number();
    const int count = in.next();
    if (precision != 8 || frame.height <= 0 || frame.width <= 0 || frame.height > kMaxSide || frame.width > kMaxSide
        || (count != 1 && count != kMaxComponents) || length != 6 + 3 * count)
        return false;
    // Every block costs a bit at least; a file too short for that cannot be the picture.
    if (fileSize > 0 && fileSize * 8 < roundUp(frame.width, 8) * roundUp(frame.height, 8))
        return false;
    frame.components.resize(size_t(count));
    for (SComponent& component : frame.components) {
        component.id = in.next();
        const int sampling = in.next();
        component.quantTable = in.next();
        component.h = sampling >> 4;
        component.v = sampling & 15;
        if (sampling < 0 || component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4
            || component.quantTable < 0 || component.quantTable > 3)
            return false;
        frame.maxH = std::max(frame.maxH, component.h);
        frame.maxV = std::max(frame.maxV, component.v);
    }
    // readScanHeader() finds components by id, so two with the same id would be ambiguous.
    for (size_t i = 0; i < frame.components.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (frame.components[i].id == frame.components[j].id)
                return false;
    // For a width of 100 and maxH 2, 100 / 16 rounds up to 7 MCUs. A component with h 2 then has
    // 14 blocks a row, though the picture needs 13.
    frame.mcusWide = int(roundUp(frame.width, 8 * frame.maxH));
    frame.mcusHigh = int(roundUp(frame.height, 8 * frame.maxV));
    for (SComponent& component : frame.components) {
        component.gridWidth = frame.mcusWide * component.h;
        component.gridHeight = frame.mcusHigh * component.v;
        component.samples.assign(size_t(component.gridWidth) * size_t(component.gridHeight), 128);
    }
    frame.seen = true;
    return true;
}

bool readScanHeader(CByteSource& in, int length, const SFrame& frame, SScan& scan)
{
    scan.count = in.next();
    if (scan.count < 1 || scan.count > int(frame.components.size()) || length != 4 + 2 * scan.count)
        return false;
    // Starting at -1 lets the order test below also refuse an unknown id, whose index stays -1.
    int previous = -1;
    for (int i = 0; i < scan.count; ++i) {
        const int id = in.next();
        const int tables = in.next();
        int index = -1;
        for (size_t c = 0; c < frame.components.size(); ++c)
            if (frame.components[c].id == id)
                index = int(c);
        // In the frame's order, each once.
        if (index <= previous || tables < 0)
            return false;
        previous = index;
        scan.components[i] = index;
        scan.dcTables[i] = tables >> 4;
        if (scan.dcTables[i] > 3)
            return false;
    }
    scan.ss = in.next();
    scan.se = in.next();
    const int approximation = in.next();
    if (approximation < 0)
        return false;
    scan.ah = approximation >> 4;
    scan.al = approximation & 15;
    return true;
}

// The first scan of the DC coefficients of its components: each block's difference to the
// previous one of its component, shifted down by Al bits that later scans refine.
bool readDcScan(CByteSource& in, SFrame& frame, const SScan& scan, const std::array<SHuffman, 4>& tables,
                const std::array<int, 4>& quantDc, const std::array<bool, 4>& quantDefined, int restartInterval,
                int* endMarker)
{
    int blocksInMcu = 0;
    for (int i = 0; i < scan.count; ++i) {
        const SComponent& component = frame.components[size_t(scan.components[i])];
        // Tables may come at any point before the scan that uses them, so this is the first moment
        // to insist on them.
        if (!tables[size_t(scan.dcTables[i])].defined || !quantDefined[size_t(component.quantTable)])
            return false;
        blocksInMcu += component.h * component.v;
    }
    if (scan.count > 1 && blocksInMcu > kMaxBlocksInMcu)
        return false;
    // A single component is coded block by block over its own size; several, MCU by MCU.
    const SComponent& first = frame.components[size_t(scan.components[0])];
    // With width 100 and maxH 2, a component with h 1 is 50 samples wide and has 7 blocks a row;
    // one with h 2 has 13, not the 14 of its grid. The padding blocks are not coded in such a
    // scan.
    const qint64 mcusWide = scan.count > 1
        ? frame.mcusWide
        : roundUp(roundUp(qint64(frame.width) * first.h, frame.maxH), 8);
    const qint64 mcusHigh = scan.count > 1
        ? frame.mcusHigh
        : roundUp(roundUp(qint64(frame.height) * first.v, frame.maxV), 8);
    CBitReader bits(in);
    // Indexed by the component's place in the frame, not in the scan.
    int predictors[kMaxComponents] = {};
    int nextRestart = 0;
    const qint64 mcus = mcusWide * mcusHigh;
    for (qint64 mcu = 0; mcu < mcus; ++mcu) {
        if (restartInterval > 0 && mcu > 0 && mcu % restartInterval == 0) {
            if (bits.overrun() || !bits.restart(nextRestart))
                return false;
            nextRestart = (nextRestart + 1) & 7;
            // Coding starts afresh after a restart marker, so the differences count from 0 again.
            std::fill(std::begin(predictors), std::end(predictors), 0);
        }
        const qint64 mcuRow = mcu / mcusWide;
        const qint64 mcuColumn = mcu % mcusWide;
        for (int i = 0; i < scan.count; ++i) {
            SComponent& component = frame.components[size_t(scan.components[i])];
            const SHuffman& table = tables[size_t(scan.dcTables[i])];
            const qint64 quant = quantDc[size_t(component.quantTable)];
            // Alone in a scan, a component has MCUs of one block, whatever its factors.
            const int wide = scan.count > 1 ? component.h : 1;
            const int high = scan.count > 1 ? component.v : 1;
            for (int y = 0; y < high; ++y) {
                for (int x = 0; x < wide; ++x) {
                    const int category = bits.decode(table);
                    if (category < 0 || category > 15)
                        return false;
                    int difference = 0;
                    if (category > 0) {
                        // In category 3 the bits 101 are 5 and stand for 5; 010 is 2, below 4, and
                        // stands for 2 - 7 = -5.
                        difference = bits.bits(category);
                        if (difference < (1 << (category - 1)))
                            difference -= (1 << category) - 1;
                    }
                    int& predictor = predictors[scan.components[i]];
                    predictor += difference;
                    if (predictor > kMaxPredictor || predictor < -kMaxPredictor)
                        return false;
                    // The mean of the block's samples is DC x quant / 8, around 128.
                    const qint64 dc = qint64(predictor) * (qint64(1) << scan.al) * quant;
                    // Rounds to nearest for both signs. Predictor 10, Al 1 and quantizer 16 give
                    // 10 x 2 x 16 = 320, and 324 / 8 + 128 = 168; -320 gives 88.
                    const qint64 mean = (dc >= 0 ? (dc + 4) / 8 : -((-dc + 3) / 8)) + 128;
                    // MCU column 3, block x 1 of a component two wide, lands in column 3 x 2 + 1 =
                    // 7.
                    const qint64 row = mcuRow * high + y;
                    const qint64 column = mcuColumn * wide + x;
                    if (row < component.gridHeight && column < component.gridWidth)
                        component.samples[size_t(row * component.gridWidth + column)] = uint8_t(std::clamp<qint64>(mean, 0, 255));
                }
            }
        }
    }
    if (bits.overrun())
        return false;
    for (int i = 0; i < scan.count; ++i)
        frame.components[size_t(scan.components[i])].done = true;
    *endMarker = bits.end();
    return true;
}

int clampByte(int value)
{
    return std::clamp(value, 0, 255);
}

QImage picture(const SFrame& frame, bool rgb)
{
    // One pixel per block of the true size, so a width of 100 gives 13 pixels and the grid's
    // padding is cut off.
    const int width = int(roundUp(frame.width, 8));
    const int height = int(roundUp(frame.height, 8));
    if (frame.components.size() == 1) {
        QImage image(width, height, QImage::Format_Grayscale8);
        if (image.isNull())
            return QImage();
        const SComponent& grey = frame.components[0];
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = grey.samples.data() + size_t(y) * size_t(grey.gridWidth);
            std::copy(row, row + width, image.scanLine(y));
        }
        return image;
    }
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull())
        return QImage();
    // YCbCr as JFIF defines it, in 16-bit fixed point.
    std::array<int, 256> crRed{};
    std::array<int, 256> cbBlue{};
    std::array<int, 256> crGreen{};
    std::array<int, 256> cbGreen{};
    // 91881 is 1.402 x 65536; 32768 adds the half for rounding. The two green parts stay unshifted
    // and are summed first, so the half is in just one of them.
    for (int i = 0; i < 256; ++i) {
        const int centred = i - 128;
        crRed[size_t(i)] = (91881 * centred + 32768) >> 16;
        cbBlue[size_t(i)] = (116130 * centred + 32768) >> 16;
        crGreen[size_t(i)] = -46802 * centred;
        cbGreen[size_t(i)] = -22554 * centred + 32768;
    }
    const SComponent& c0 = frame.components[0];
    const SComponent& c1 = frame.components[1];
    const SComponent& c2 = frame.components[2];
    for (int y = 0; y < height; ++y) {
        // A component with fewer rows is stretched by repeating them: with v 1 and maxV 2, rows 0
        // and 1 both take sample row 0.
        const uint8_t* row0 = c0.samples.data() + size_t(y * c0.v / frame.maxV) * size_t(c0.gridWidth);
        const uint8_t* row1 = c1.samples.data() + size_t(y * c1.v / frame.maxV) * size_t(c1.gridWidth);
        const uint8_t* row2 = c2.samples.data() + size_t(y * c2.v / frame.maxV) * size_t(c2.gridWidth);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int a = row0[x * c0.h / frame.maxH];
            const int b = row1[x * c1.h / frame.maxH];
            const int c = row2[x * c2.h / frame.maxH];
            if (rgb) {
                out[x] = qRgb(a, b, c);
                continue;
            }
            out[x] = qRgb(clampByte(a + crRed[size_t(c)]), clampByte(a + ((cbGreen[size_t(b)] + crGreen[size_t(c)]) >> 16)),
                          clampByte(a + cbBlue[size_t(b)]));
        }
    }
    return image;
}

QImage decode(QIODevice& device, const std::atomic<bool>* abort)
{
    CByteSource in(device, abort);
    if (in.next() != 0xFF || in.next() != kJpegStartOfImage)
        return QImage();
    // 0 means unknown and turns off the size test in readFrame().
    const qint64 fileSize = device.isSequential() ? 0 : device.size();
    SFrame frame;
    std::array<SHuffman, 4> dcTables;
    std::array<int, 4> quantDc{};
    std::array<bool, 4> quantDefined{};
    int restartInterval = 0;
    bool jfif = false;
    int adobeTransform = -1;
    // A scan is read up to and including the next marker, which is kept here for the following
    // round; -1 means search.
    int marker = -1;
    for (;;) {
        // Bytes between segments are skipped, as libjpeg skips them.
        const int code = marker < 0 ? nextMarker(in) : marker;
        marker = -1;
        if (code < 0 || code == kJpegStartOfImage || code == kJpegEndOfImage)
            return QImage();
        // These have no length field; reading one would swallow the bytes that follow.
        if (isStandaloneJpegMarker(code))
            continue;
        // The stored length counts its own two bytes. A missing number gives -1 - 2 = -3 and is
        // refused as well.
        const int length = in.number() - 2;
        if (length < 0)
            return QImage();
        switch (code) {
        case 0xC2:
            if (!readFrame(in, length, frame, fileSize))
                return QImage();
            break;
        case 0xC0: case 0xC1: case 0xC3: case 0xC5: case 0xC6: case 0xC7:
        case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF: case 0xDC:
            // Sequential, lossless, hierarchical or arithmetic-coded, or a height given later.
            return QImage();
        case 0xC4:
            if (!readHuffmanTables(in, length, dcTables))
                return QImage();
            break;
        case 0xDB: {
            int left = length;
            while (left > 0) {
                const int kind = in.next();
                const int precision = kind >> 4;
                const int table = kind & 15;
                // The byte read above and 64 values of one or two bytes.
                const int size = precision == 0 ? 65 : 129;
                if (kind < 0 || precision > 1 || table > 3 || left < size)
                    return QImage();
                // The first of the 64 values in zigzag order is the DC coefficient's.
                const int dc = precision == 0 ? in.next() : in.number();
                // After the DC value 63 or 126 bytes remain. A quantizer of 0 is refused.
                if (dc <= 0 || !in.skip(size - 1 - (precision == 0 ? 1 : 2)))
                    return QImage();
                quantDc[size_t(table)] = dc;
                quantDefined[size_t(table)] = true;
                left -= size;
            }
            break;
        }
        case 0xDD:
            if (length != 2)
                return QImage();
            restartInterval = in.number();
            if (restartInterval < 0)
                return QImage();
            break;
        case 0xE0:
        case 0xEE: {
            QByteArray head;
            // Twelve bytes are enough for both tests: the Adobe transform is byte 11. The
            // remainder is skipped below.
            const int kept = std::min(length, 12);
            for (int i = 0; i < kept; ++i) {
                const int byte = in.next();
                if (byte < 0)
                    return QImage();
                head.append(char(byte));
            }
            if (code == 0xE0 && head.startsWith(QByteArray("JFIF\0", 5)))
                jfif = true;
            if (code == 0xEE && head.size() >= 12 && head.startsWith("Adobe"))
                adobeTransform = uchar(head.at(11));
            if (!in.skip(length - kept))
                return QImage();
            break;
        }
        case kJpegStartOfScan: {
            SScan scan;
            if (!frame.seen || !readScanHeader(in, length, frame, scan))
                return QImage();
            if (scan.ss == 0 && scan.se == 0 && scan.ah == 0) {
                if (scan.al > 13
                    || !readDcScan(in, frame, scan, dcTables, quantDc, quantDefined, restartInterval, &marker))
                    return QImage();
            } else if (scan.ss == 0 && scan.se != 0) {
                // A progressive scan holds either DC or AC coefficients, never both.
                return QImage();
            } else {
                // AC scans and later refinements of DC are passed over without decoding.
                marker = skipToMarker(in);
            }
            // DC may come for the components together or in separate scans, so the answer waits
            // for the last one.
            const bool complete = std::all_of(frame.components.begin(), frame.components.end(),
                                              [](const SComponent& component) { return component.done; });
            if (complete) {
                // As libjpeg chooses the colours of three components.
                const bool rgb = frame.components.size() == 3 && !jfif
                    && (adobeTransform == 0
                        || (adobeTransform < 0 && frame.components[0].id == 'R' && frame.components[1].id == 'G'
                            && frame.components[2].id == 'B'));
                return picture(frame, rgb);
            }
            break;
        }
        default:
            // Comments and the other application segments are skipped. Any other marker is
            // arithmetic conditioning, which a Huffman-coded file has no use for, or one that
            // libjpeg refuses, reserved or unknown: no picture here either.
            if (!(code == 0xFE || (code >= 0xE0 && code <= 0xEF)) || !in.skip(length))
                return QImage();
            break;
        }
    }
}

} // namespace

CDecodeCost jpegDcDecodeCost(const SPictureClaim& jpeg)
{
    // The claim counts 128 bytes a block (64 coefficients of 2 bytes); here a block keeps 1.
    const CDecodeCost blocks = jpeg.coefficients.isUncountable() ? jpeg.coefficients : CDecodeCost(jpeg.coefficients.bytes() / 128);
    // The picture is counted at 32 bits a pixel, which is more than a grey one takes.
    return blocks + CDecodeCost::pixels(roundUp(jpeg.width, 8), roundUp(jpeg.height, 8), 32) + CDecodeCost(kBufferBytes);
}

// Running out of memory is treated like an unreadable file; other exceptions pass through.
QImage readJpegDc(QIODevice& device, const std::atomic<bool>* abort)
{
    try {
        return decode(device, abort);
    } catch (const std::bad_alloc&) {
        return QImage();
    }
}

} // namespace qutils::internal
