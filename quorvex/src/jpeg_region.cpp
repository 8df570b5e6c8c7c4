#include "jpeg_region.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>
#include <jpegint.h> // the marker reader's methods, to tell its reads from the entropy decoder's

#include "engine_log.h"
#include "mapped_file.h"

namespace {

// cv::imdecode refuses larger pictures; so does this decoder, so that no photo changes outcome.
constexpr uint64_t kMaxPixels = uint64_t(1) << 30;
// Real progressive files have about ten scans. Each scan may revisit the whole picture, so a
// file of thousands of tiny scans would take minutes. 500 is the limit TurboJPEG offers itself.
constexpr int kMaxScans = 500;

// An arithmetic encoder leaves out the zero bytes its code of a scan (or of a restart interval)
// ends in, and the decoder reads a few bytes ahead, so a decoder meets the end of the data before
// the last MCU and is given zeros from there on, as the standard has it. Past the end it decodes
// from zeros what is left of the scan: in a whole file a part where every decision went the
// expected way (a flat area), in a cut file coefficients the file never held. How many zero bytes
// an intact encoder may have left out depends on what is left and on the scan's kind:
// - The code's last bytes and the decoder's read-ahead: kZerosOfFlush.
// - Every decision but one is coded at a probability that adapts, in statistics bins. A flat
//   block takes two decisions (one for a DC, one for the AC), each in one bin per table. A bin
//   that learned the detail before it learns the flat area at a cost of at most 42 bits, whatever
//   its state (the probability table's longest road to its most skewed state); from there a
//   decision costs a bit in 32767.
// - The refinement scans of the DC code one bit per block at a fixed probability of one half: a
//   flat area there costs a bit a block, whatever precedes it.
// A cut where the picture has any detail needs far more: the bins decode zeros as detail at a few
// bits a block. A cut within a DC refinement scan costs the same bit a block as an intact flat
// area: it cannot be told, and it changes no more than the last bit of each DC.
constexpr uint64_t kZerosOfFlush = 8;
constexpr uint64_t kZerosPerBin = 8;
// Flat blocks whose code, in bins that learned them, takes one byte, with a margin: two decisions
// at the most skewed probability cost 1/11000 of a bit.
constexpr uint64_t kFlatBlocksPerZero = 65536;

// Huffman-coded data is handed to the decoder this much at a time, so that the pages of a mapped
// file can be given back behind it. Arithmetic-coded data goes a scan (or restart interval) at a
// time, whose end the decoder must see.
constexpr size_t kHandedBytes = MAPPED_READ_STEP;

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
constexpr uint8_t kStartOfScan = 0xDA;
constexpr uint8_t kRestart0 = 0xD0;
constexpr uint8_t kRestart7 = 0xD7;
const JOCTET kZero[1] = {0x00};

struct source_s {
    jpeg_source_mgr pub;
    size_t handed_end;        // the data before this offset has been handed to the decoder
    size_t scan_data;         // where the coded data of the last scan header handed begins
    uint64_t zeros_after_data; // zeros handed in place of a marker, or of the end, to an arithmetic decoder
    uint64_t zeros_allowed;   // ... and how many an intact encoder may have left out there
    size_t zeros_from;        // the zero bytes the last span handed ends in, kept back ...
    size_t zeros_to;          // ... up to here
    int restart_scan;         // the scan whose restart markers restarts_read counts
    uint64_t restarts_read;   // restart markers read in it so far
    bool reading_restart;     // the restart marker is being read, not coded data
    jpeg_marker_parser_method read_restart_marker; // libjpeg's own
    bool exhausted;           // the decoder asked for bytes past the end
    bool zero_tail;           // ... and the data ends in a zero byte that is no stuffing
};

struct progress_s {
    jpeg_progress_mgr pub;
    unsigned scanned_components; // bit c: component c appeared in a scan
};

struct error_s {
    jpeg_error_mgr pub;
    sigjmp_buf env;
    bool decoding; // past the headers: a warning now concerns the pixels being made
};

// The coefficients of one component of a multi-scan picture, which libjpeg keeps until the last
// scan is read: 128 bytes a block, 900 MB for a 150-megapixel photo in 4:4:4. Only the blocks
// near the part being decoded are kept whole here. Of every other block only the bits the entropy
// decoder reads again are kept, whether each AC coefficient is zero: a refinement scan codes a
// correction bit for a coefficient that is not, and new coefficients among those that are (the
// arithmetic decoder asks the same of the band's last coefficient), whatever their values. Such
// blocks are shown to a scan with their non-zero coefficients as -1, which stays non-zero under
// every correction, and their pixels are never made.
struct coefficient_store {
    JDIMENSION blocks_per_row;
    JDIMENSION rows;
    JDIMENSION max_access;
    // Blocks [kept_col0, kept_col1) of rows [kept_row0, kept_row1), whole.
    JDIMENSION kept_row0, kept_row1, kept_col0, kept_col1;
    JBLOCK* kept;
    uint64_t* nonzero; // one word a block: bit p set when the coefficient at natural position p is not zero
    JBLOCK* shown;     // the rows last handed out, max_access of them
    JBLOCKROW* shown_rows;
    JDIMENSION shown_first;
    JDIMENSION shown_count; // 0: nothing to take back
    bool shown_writable;
    uint64_t shown_band; // the positions a progressive AC scan decodes; 0 for other scans
};

// Everything libjpeg touches lives here, on the heap: the stages below jump back to their own
// sigsetjmp on an error, so none of them may own an object that needs destruction.
struct decoder_state {
    jpeg_decompress_struct cinfo;
    error_s error;
    source_s source;
    progress_s progress;
    const uint8_t* data;
    size_t size;
    const mapped_file* mapping; // the file data maps, whose pages are given back; null for bytes in memory
    size_t released;            // ... below this offset
    bool created;
    bool header_read;
    bool started;
    jpeg_frame_s frame;
    JDIMENSION first_column;
    JDIMENSION columns;
    // The stored pixels whose coefficients are kept whole (empty: none), and the stores.
    int keep_x0, keep_y0, keep_x1, keep_y1;
    coefficient_store* stores[MAX_COMPONENTS];
    int store_count;
    void (*realize_arrays)(j_common_ptr);
};

void log_libjpeg(j_common_ptr cinfo, const char* prefix)
{
    if (!quorvex_log_active(WARNING))
        return;
    char text[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, text);
    QUORVEX_LOG(WARNING) << prefix << text;
}

[[noreturn]] void fail(j_common_ptr cinfo)
{
    siglongjmp(reinterpret_cast<error_s*>(cinfo->err)->env, 1);
}

void on_error(j_common_ptr cinfo)
{
    log_libjpeg(cinfo, "decode_jpeg_region - ");
    fail(cinfo);
}

// Warnings that say nothing about the coded pixels: unusual metadata markers, and scan
// parameters a sequential file does not use. Stray bytes between the header segments (which some
// cameras write) are read before decoding starts and never count; inside or after the coded data
// they are what a Huffman decoder that lost step leaves unread, so there they are damage.
bool harmless(int code)
{
    return code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM || code == JWRN_BOGUS_ICC
        || code == JWRN_NOT_SEQUENTIAL;
}

void on_message(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return; // traces
    ++cinfo->err->num_warnings;
    if (reinterpret_cast<error_s*>(cinfo->err)->decoding && !harmless(cinfo->err->msg_code)) {
        // Missing or corrupt data in the rows being decoded: the pixels would be made up.
        log_libjpeg(cinfo, "decode_jpeg_region - damaged data: ");
        fail(cinfo);
    }
    log_libjpeg(cinfo, "decode_jpeg_region - warning: ");
}

// libjpeg's default prints to stderr; everything goes to the engine log instead.
void on_output(j_common_ptr) {}

// Called before every step of input, so at least once within every scan.
void on_progress(j_common_ptr common)
{
    if (!common->is_decompressor)
        return;
    j_decompress_ptr cinfo = reinterpret_cast<j_decompress_ptr>(common);
    if (cinfo->input_scan_number > kMaxScans) {
        QUORVEX_LOG(WARNING) << "decode_jpeg_region - more than " << kMaxScans << " scans";
        fail(common);
    }
    progress_s* progress = reinterpret_cast<progress_s*>(cinfo->progress);
    for (int i = 0; i < cinfo->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
        const int index = cinfo->cur_comp_info[i] != nullptr ? cinfo->cur_comp_info[i]->component_index : -1;
        if (index >= 0 && index < 32)
            progress->scanned_components |= 1u << index;
    }
}

decoder_state* state_of(j_common_ptr cinfo)
{
    return reinterpret_cast<decoder_state*>(cinfo);
}

// The stores' memory is the decoder's own; running out ends the decoding as libjpeg's would.
void* allocate(j_common_ptr cinfo, size_t count, size_t size)
{
    void* memory = std::calloc(count == 0 ? 1 : count, size);
    if (memory == nullptr) {
        QUORVEX_LOG(WARNING) << "decode_jpeg_region - out of memory";
        fail(cinfo);
    }
    return memory;
}

void free_store(coefficient_store* store)
{
    if (store == nullptr)
        return;
    std::free(store->kept);
    std::free(store->nonzero);
    std::free(store->shown);
    std::free(store->shown_rows);
    std::free(store);
}

uint64_t nonzero_bits(const JCOEF* block)
{
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    uint64_t bits = 0;
    for (int group = 0; group < 4; ++group) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * group));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * group + 8));
        const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(low, zero), _mm_cmpeq_epi16(high, zero));
        bits |= uint64_t(~static_cast<unsigned>(_mm_movemask_epi8(zeros)) & 0xFFFFu) << (16 * group);
    }
    return bits;
#else
    uint64_t bits = 0;
    for (int p = 0; p < DCTSIZE2; ++p)
        bits |= uint64_t(block[p] != 0) << p;
    return bits;
#endif
}

// Every coefficient -1 where its bit is set, 0 elsewhere.
void expand_bits(uint64_t bits, JCOEF* block)
{
#ifdef __SSE2__
    const __m128i lanes = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
    for (int group = 0; group < 8; ++group) {
        const __m128i byte = _mm_set1_epi16(static_cast<short>((bits >> (8 * group)) & 0xFF));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * group),
            _mm_cmpeq_epi16(_mm_and_si128(byte, lanes), lanes));
    }
#else
    for (int p = 0; p < DCTSIZE2; ++p)
        block[p] = static_cast<JCOEF>(-static_cast<int>((bits >> p) & 1));
#endif
}

jvirt_barray_ptr request_block_array(j_common_ptr cinfo, int, boolean, JDIMENSION blocks_per_row, JDIMENSION rows,
    JDIMENSION max_access)
{
    decoder_state* s = state_of(cinfo);
    // The coefficient controller asks for one array per component, in component order.
    if (s->store_count >= MAX_COMPONENTS)
        fail(cinfo);
    auto* store = static_cast<coefficient_store*>(allocate(cinfo, 1, sizeof(coefficient_store)));
    s->stores[s->store_count++] = store;
    store->blocks_per_row = blocks_per_row;
    store->rows = rows;
    store->max_access = max_access;
    return reinterpret_cast<jvirt_barray_ptr>(store);
}

// Beside the part, three iMCUs on every side are kept whole: the decoder widens the columns it
// makes by one (for the chroma upsampling at the part's edge) and reads the rows around the
// part's first and last rows for theirs.
void realize_block_arrays(j_common_ptr cinfo)
{
    decoder_state* s = state_of(cinfo);
    const jpeg_decompress_struct& d = s->cinfo;
    const int imcu_width = d.max_h_samp_factor * d.min_DCT_scaled_size;
    const int imcu_height = d.max_v_samp_factor * d.min_DCT_scaled_size;
    constexpr int kMargin = 3;
    for (int c = 0; c < s->store_count; ++c) {
        coefficient_store* store = s->stores[c];
        const jpeg_component_info& component = d.comp_info[c];
        if (s->keep_x1 > s->keep_x0 && s->keep_y1 > s->keep_y0) {
            const auto first = [](int pixel, int imcu, int per) { return std::max(0, pixel / imcu - kMargin) * per; };
            const auto end = [](int pixel, int imcu, int per) { return ((pixel + imcu - 1) / imcu + kMargin) * per; };
            const int h = component.h_samp_factor;
            const int v = component.v_samp_factor;
            store->kept_col0 = std::min<JDIMENSION>(first(s->keep_x0, imcu_width, h), store->blocks_per_row);
            store->kept_col1 = std::min<JDIMENSION>(end(s->keep_x1, imcu_width, h), store->blocks_per_row);
            store->kept_row0 = std::min<JDIMENSION>(first(s->keep_y0, imcu_height, v), store->rows);
            store->kept_row1 = std::min<JDIMENSION>(end(s->keep_y1, imcu_height, v), store->rows);
        }
        const size_t kept = size_t(store->kept_row1 - store->kept_row0) * (store->kept_col1 - store->kept_col0);
        store->kept = static_cast<JBLOCK*>(allocate(cinfo, kept, sizeof(JBLOCK)));
        store->nonzero = static_cast<uint64_t*>(allocate(cinfo, size_t(store->blocks_per_row) * store->rows, sizeof(uint64_t)));
        store->shown = static_cast<JBLOCK*>(allocate(cinfo, size_t(store->max_access) * store->blocks_per_row, sizeof(JBLOCK)));
        store->shown_rows = static_cast<JBLOCKROW*>(allocate(cinfo, store->max_access, sizeof(JBLOCKROW)));
    }
    (*s->realize_arrays)(cinfo);
}

// Takes the rows handed out last back into the store, once the decoder is done with them.
void take_back(coefficient_store* store)
{
    if (store->shown_count == 0 || !store->shown_writable) {
        store->shown_count = 0;
        return;
    }
    const JDIMENSION width = store->blocks_per_row;
    const JDIMENSION kept_width = store->kept_col1 - store->kept_col0;
    for (JDIMENSION i = 0; i < store->shown_count; ++i) {
        const JDIMENSION row = store->shown_first + i;
        JBLOCK* shown = store->shown + size_t(i) * width;
        if (row >= store->kept_row0 && row < store->kept_row1 && kept_width > 0)
            std::memcpy(store->kept + size_t(row - store->kept_row0) * kept_width, shown + store->kept_col0,
                kept_width * sizeof(JBLOCK));
        if (store->shown_band == 0)
            continue;
        uint64_t* bits = store->nonzero + size_t(row) * width;
        const bool kept_row = row >= store->kept_row0 && row < store->kept_row1;
        for (JDIMENSION col = 0; col < width; ++col) {
            if (kept_row && col == store->kept_col0 && kept_width > 0) {
                col = store->kept_col1 - 1;
                continue;
            }
            bits[col] = (bits[col] & ~store->shown_band) | (nonzero_bits(shown[col]) & store->shown_band);
        }
    }
    store->shown_count = 0;
}

JBLOCKARRAY access_block_array(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION first_row, JDIMENSION count,
    boolean writable)
{
    const jpeg_decompress_struct& d = state_of(cinfo)->cinfo;
    coefficient_store* store = reinterpret_cast<coefficient_store*>(array);
    take_back(store);
    if (count > store->max_access || first_row > store->rows || count > store->rows - first_row)
        fail(cinfo);
    // What the scan decoding these rows reads of them: a first AC scan of a progressive picture
    // reads nothing but writes among zeros, a refinement scan reads which coefficients are not
    // zero, and both leave that for later scans. DC scans and sequential scans read nothing and
    // nothing later reads what they leave outside the kept blocks.
    const bool ac_scan = writable && d.progressive_mode && d.Ss > 0 && d.Ss <= d.Se;
    uint64_t band = 0;
    if (ac_scan)
        for (int k = d.Ss; k <= std::min(d.Se, DCTSIZE2 - 1); ++k)
            band |= uint64_t(1) << jpeg_natural_order[k];
    const bool refinement = ac_scan && d.Ah != 0;
    const JDIMENSION width = store->blocks_per_row;
    const JDIMENSION kept_width = store->kept_col1 - store->kept_col0;
    for (JDIMENSION i = 0; i < count; ++i) {
        const JDIMENSION row = first_row + i;
        JBLOCK* shown = store->shown + size_t(i) * width;
        store->shown_rows[i] = shown;
        if (refinement) {
            const uint64_t* bits = store->nonzero + size_t(row) * width;
            for (JDIMENSION col = 0; col < width; ++col)
                expand_bits(bits[col], shown[col]);
        } else if (ac_scan || !writable) {
            // Zeros to write among, or, for the pixels, blocks whose pixels are never kept.
            std::memset(shown, 0, size_t(width) * sizeof(JBLOCK));
        }
        if (row >= store->kept_row0 && row < store->kept_row1 && kept_width > 0)
            std::memcpy(shown + store->kept_col0, store->kept + size_t(row - store->kept_row0) * kept_width,
                kept_width * sizeof(JBLOCK));
    }
    store->shown_first = first_row;
    store->shown_count = count;
    store->shown_writable = writable != FALSE;
    store->shown_band = band;
    return store->shown_rows;
}

void init_source(j_decompress_ptr) {}
void term_source(j_decompress_ptr) {}

// Where the coded data that goes on at from ends: the first 0xFF (of a run of them) that is no
// stuffing (0xFF 0x00), but a marker (a restart marker too) or the end of the data; size when none.
size_t next_marker(const uint8_t* data, size_t size, size_t from)
{
    while (from < size) {
        const void* found = std::memchr(data + from, 0xFF, size - from);
        if (found == nullptr)
            return size;
        const size_t run = static_cast<size_t>(static_cast<const uint8_t*>(found) - data);
        size_t code = run;
        while (code < size && data[code] == 0xFF)
            ++code;
        if (code == size || data[code] != 0x00)
            return run;
        from = code + 1;
    }
    return size;
}

// Whether the arithmetic decoder is inside a scan, with entropy-coded data still to read: between
// scans, and once the last one is done, input_iMCU_row equals total_iMCU_rows.
bool in_arithmetic_scan(const decoder_state& s)
{
    return s.frame.arithmetic && s.error.decoding && s.cinfo.input_iMCU_row < s.cinfo.total_iMCU_rows;
}

// The blocks the decoder still decodes from zeros when the data of a scan, or of its restart
// interval, ends: from the start of the iMCU row it is in (where in the row it is, only the
// decoder knows) to the end of the interval or of the scan. A restart interval's data always
// ends at its own marker: the next interval's are read from there.
uint64_t blocks_left(const decoder_state& s)
{
    const jpeg_decompress_struct& cinfo = s.cinfo;
    uint64_t mcus_per_imcu_row = cinfo.MCUs_per_row;
    if (cinfo.comps_in_scan == 1 && cinfo.cur_comp_info[0] != nullptr)
        mcus_per_imcu_row *= static_cast<uint64_t>(cinfo.cur_comp_info[0]->v_samp_factor); // a block a row
    uint64_t done = uint64_t(cinfo.input_iMCU_row) * mcus_per_imcu_row;
    uint64_t end = uint64_t(cinfo.MCUs_per_row) * cinfo.MCU_rows_in_scan;
    if (cinfo.restart_interval != 0) {
        const uint64_t interval = s.source.restart_scan == cinfo.input_scan_number ? s.source.restarts_read : 0;
        done = std::max(done, interval * cinfo.restart_interval);
        end = std::min(end, (interval + 1) * cinfo.restart_interval);
    }
    return end > done ? (end - done) * static_cast<uint64_t>(cinfo.blocks_in_MCU) : 0;
}

// How many zero bytes an intact encoder may have left out of what is left of the scan.
uint64_t zeros_allowed(const decoder_state& s)
{
    const jpeg_decompress_struct& cinfo = s.cinfo;
    const uint64_t blocks = blocks_left(s);
    if (cinfo.progressive_mode && cinfo.Ss == 0 && cinfo.Ah != 0) // a DC refinement
        return kZerosOfFlush + (blocks + 7) / 8;
    // The bins of the tables a flat block is coded in: DC and AC in a sequential scan.
    const bool dc = cinfo.Ss == 0;
    const bool ac = cinfo.Se > 0;
    unsigned tables = 0; // bit t: DC table t, bit 16 + t: AC table t
    for (int i = 0; i < cinfo.comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
        const jpeg_component_info* component = cinfo.cur_comp_info[i];
        if (component == nullptr)
            continue;
        if (dc)
            tables |= 1u << (component->dc_tbl_no & 15);
        if (ac)
            tables |= 1u << (16 + (component->ac_tbl_no & 15));
    }
    return kZerosOfFlush + kZerosPerBin * uint64_t(__builtin_popcount(tables)) + blocks / kFlatBlocksPerZero;
}

// Read under the mapping's guard. Huffman coders pad a scan's last byte with 1-bits and
// arithmetic coders drop its trailing zero bytes (or write a marker after them), so a file whose
// data end in a zero byte (other than the 0x00 stuffed after 0xFF) has a zero-filled tail, as an
// interrupted copy leaves.
bool zero_tail(const decoder_state& s)
{
    return s.size >= 2 && s.data[s.size - 1] == 0x00 && s.data[s.size - 2] != 0xFF;
}

// Where the code of the marker that begins at `at` lies, past its 0xFF and any fill bytes 0xFF;
// size when no marker begins there.
size_t marker_code(const uint8_t* data, size_t size, size_t at)
{
    if (at >= size || data[at] != 0xFF)
        return size;
    while (at < size && data[at] == 0xFF)
        ++at;
    return at;
}

bool restart_marker_at(const uint8_t* data, size_t size, size_t at)
{
    const size_t code = marker_code(data, size, at);
    return code < size && data[code] >= kRestart0 && data[code] <= kRestart7;
}

void hand(source_s* source, const uint8_t* data, size_t from, size_t end)
{
    source->handed_end = end;
    source->pub.next_input_byte = data + from;
    source->pub.bytes_in_buffer = end - from;
}

// Hands the bytes from `from` to `end` (the next marker), whose coded data begin at `data`. An
// encoder may write the zero bytes its code ends in, which the standard lets it leave out: they
// are kept back, and the decoder is given counted zeros in their place, so that a span filled
// with zeros up to its marker is judged as one cut there.
void hand_coded(decoder_state* s, size_t from, size_t data, size_t end)
{
    size_t zeros = end;
    const size_t first = std::max(from, data);
    while (zeros > first && s->data[zeros - 1] == 0x00 && !(zeros - 1 > from && s->data[zeros - 2] == 0xFF))
        --zeros;
    s->source.zeros_from = zeros;
    s->source.zeros_to = end;
    if (zeros == from) {
        // Only before the first scan, whose data are all zeros: the decoder asks at once, inside
        // the scan, and finds it holds no data.
        s->source.handed_end = from;
        s->source.pub.next_input_byte = kZero;
        s->source.pub.bytes_in_buffer = 0;
        return;
    }
    hand(&s->source, s->data, from, zeros);
}

// An arithmetic-coded file is handed to the decoder one span of coded data at a time, each
// ending before a marker, so that the decoder asks here when it reaches the end of the data of a
// scan or a restart interval. Inside a scan it then gets zeros, one byte at a time and counted,
// in place of the marker (to an arithmetic decoder a marker reads as zeros, silently); once the
// scan is done, or when the restart marker is read, the marker.
//
// Past the end of the data the decoder is given an end-of-image marker, as libjpeg's memory
// source does; running out is remembered rather than warned about, because a Huffman decoder
// reads ahead past the last bits it needs (and warns itself when it really lacks some).
boolean fill_input_buffer(j_decompress_ptr cinfo)
{
    decoder_state* s = reinterpret_cast<decoder_state*>(cinfo);
    source_s* source = &s->source;
    const size_t at = source->handed_end;
    if (in_arithmetic_scan(*s) && !source->reading_restart) {
        // An encoder writes some code for every scan, however flat its picture, but not for
        // every restart interval: one whose code is all zero bytes is left out whole, and when it
        // is a scan's first, the scan's data begin with a restart marker. Its zeros are counted
        // as those of a later interval are.
        if (source->zeros_after_data == 0 && at == source->scan_data
            && !restart_marker_at(s->data, s->size, source->zeros_to)) {
            QUORVEX_LOG(WARNING) << "decode_jpeg_region - a scan holds no data";
            fail(reinterpret_cast<j_common_ptr>(cinfo));
        }
        if (source->zeros_after_data == 0)
            source->zeros_allowed = zeros_allowed(*s);
        if (++source->zeros_after_data > source->zeros_allowed) {
            QUORVEX_LOG(WARNING) << "decode_jpeg_region - a scan ends before its last MCU";
            fail(reinterpret_cast<j_common_ptr>(cinfo));
        }
        source->pub.next_input_byte = kZero;
        source->pub.bytes_in_buffer = sizeof kZero;
        return TRUE;
    }
    size_t from = at;
    if (from == source->zeros_from) // the zeros given stood for the zero bytes kept back, first
        from += static_cast<size_t>(std::min<uint64_t>(source->zeros_to - source->zeros_from, source->zeros_after_data));
    source->zeros_after_data = 0;
    // The decoder reads on from here: what it went through is given back.
    if (s->mapping != nullptr && from > s->released) {
        s->mapping->release(s->released, from);
        s->released = from;
    }
    if (from >= s->size) {
        if (!source->exhausted) {
            source->zero_tail = zero_tail(*s);
            source->exhausted = true;
        }
        source->handed_end = s->size;
        source->pub.next_input_byte = kEndOfImage;
        source->pub.bytes_in_buffer = sizeof kEndOfImage;
        return TRUE;
    }
    // The marker at from is read as a whole; the span ends before the next one.
    if (!s->frame.arithmetic) {
        hand(source, s->data, from, s->size - from > kHandedBytes ? from + kHandedBytes : s->size);
        return TRUE;
    }
    size_t data = from; // where its coded data begin
    const size_t code = marker_code(s->data, s->size, from);
    if (restart_marker_at(s->data, s->size, from)) {
        data = code + 1;
    } else if (code + 2 < s->size && s->data[code] == kStartOfScan) {
        source->scan_data = code + 1 + (size_t(s->data[code + 1]) << 8 | s->data[code + 2]);
        data = source->scan_data;
    } else {
        data = s->size; // no coded data
    }
    hand_coded(s, from, data, next_marker(s->data, s->size, from + 1));
    return TRUE;
}

// The entropy decoder reads a restart marker through the marker reader, inside its scan: marked,
// so that fill_input_buffer hands it the marker rather than zeros.
boolean read_restart_marker(j_decompress_ptr cinfo)
{
    source_s* source = &reinterpret_cast<decoder_state*>(cinfo)->source;
    if (source->restart_scan != cinfo->input_scan_number) {
        source->restart_scan = cinfo->input_scan_number;
        source->restarts_read = 0;
    }
    ++source->restarts_read;
    source->reading_restart = true;
    const boolean read = (*source->read_restart_marker)(cinfo);
    source->reading_restart = false;
    return read;
}

void skip_input_data(j_decompress_ptr cinfo, long count)
{
    jpeg_source_mgr* source = cinfo->src;
    if (count <= 0)
        return;
    while (count > static_cast<long>(source->bytes_in_buffer)) {
        count -= static_cast<long>(source->bytes_in_buffer);
        fill_input_buffer(cinfo);
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= static_cast<size_t>(count);
}

// A Huffman decoder warns when the data of a row it decodes is missing, and an arithmetic one
// that needs more of it than an encoder leaves out fails in fill_input_buffer; so a scan decoded
// to its end lacks at most what follows it. Data that runs out in a zero-filled tail is damage
// all the same: a zero run decodes silently as a long end-of-block run in a progressive scan.
// Whole scans missing from a multi-scan file show in what was decoded (every_coefficient_scanned), not in
// the end marker.
bool ran_out(const decoder_state& s)
{
    if (!s.source.exhausted || !s.source.zero_tail)
        return false;
    QUORVEX_LOG(WARNING) << "decode_jpeg_region - the data ends early";
    return true;
}

// Once a multi-scan file's input is read (jpeg_start_decompress reads all of it): whether every
// coefficient of every component reached its final precision (progressive), or every component
// was in a scan (sequential in several scans). A file cut between scans, or with its last scans
// removed and the end marker kept, decodes without any warning into a blurred or colourless
// picture.
bool every_coefficient_scanned(const decoder_state& s)
{
    const jpeg_decompress_struct& cinfo = s.cinfo;
    if (!s.frame.multi_scan)
        return true;
    bool complete = true;
    if (cinfo.progressive_mode) {
        complete = cinfo.coef_bits != nullptr;
        for (int c = 0; complete && c < cinfo.num_components; ++c)
            for (int k = 0; complete && k < DCTSIZE2; ++k)
                complete = cinfo.coef_bits[c][k] == 0;
    } else {
        for (int c = 0; complete && c < cinfo.num_components; ++c)
            complete = c < 32 && (s.progress.scanned_components & (1u << c)) != 0;
    }
    if (!complete)
        QUORVEX_LOG(WARNING) << "decode_jpeg_region - scans are missing";
    return complete;
}

// The stages. Each arms its own jump point: libjpeg's error exit, a damaging warning and a bus
// error from a mapping that shrank all come back to it.

bool read_headers(decoder_state* s)
{
    if (sigsetjmp(s->error.env, 1) != 0) {
        mapped_read_guard_disarm();
        return false;
    }
    mapped_read_guard_arm(&s->error.env, s->data, s->size);
    jpeg_create_decompress(&s->cinfo);
    s->created = true;
    s->source.read_restart_marker = s->cinfo.marker->read_restart_marker;
    s->cinfo.marker->read_restart_marker = read_restart_marker;
    s->realize_arrays = s->cinfo.mem->realize_virt_arrays;
    s->cinfo.mem->request_virt_barray = request_block_array;
    s->cinfo.mem->realize_virt_arrays = realize_block_arrays;
    s->cinfo.mem->access_virt_barray = access_block_array;
    s->cinfo.src = &s->source.pub;
    s->cinfo.progress = &s->progress.pub;
    const int header = jpeg_read_header(&s->cinfo, TRUE);
    if (header == JPEG_HEADER_OK) {
        s->frame.width = static_cast<int>(s->cinfo.image_width);
        s->frame.height = static_cast<int>(s->cinfo.image_height);
        s->frame.components = s->cinfo.num_components;
        s->frame.arithmetic = s->cinfo.arith_code != FALSE;
        s->frame.multi_scan = jpeg_has_multiple_scans(&s->cinfo) != FALSE;
        if (s->frame.arithmetic && !s->source.exhausted) {
            // The first scan's data is handed on up to its end only (fill_input_buffer).
            const size_t at = static_cast<size_t>(s->source.pub.next_input_byte - s->data);
            s->source.scan_data = at;
            hand_coded(s, at, at, next_marker(s->data, s->size, at));
        }
    }
    mapped_read_guard_disarm();
    return header == JPEG_HEADER_OK;
}

bool start_part(decoder_state* s, int x, int y, int width, J_COLOR_SPACE space)
{
    if (sigsetjmp(s->error.env, 1) != 0) {
        mapped_read_guard_disarm();
        return false;
    }
    mapped_read_guard_arm(&s->error.env, s->data, s->size);
    s->cinfo.out_color_space = space;
    s->error.decoding = true;
    jpeg_start_decompress(&s->cinfo);
    JDIMENSION first = 0;
    JDIMENSION columns = s->cinfo.output_width;
    if (static_cast<JDIMENSION>(width) < columns) {
        // One iMCU beyond the part on each side: the chroma upsampling of the part's edge
        // columns then reads real neighbours instead of replicated edge samples.
        const int margin = s->cinfo.max_h_samp_factor * s->cinfo.min_DCT_scaled_size;
        const int left = std::max(0, x - margin);
        const int right = std::min(static_cast<int>(columns), x + width + margin);
        first = static_cast<JDIMENSION>(left);
        columns = static_cast<JDIMENSION>(right - left);
        jpeg_crop_scanline(&s->cinfo, &first, &columns); // moves first down to an iMCU boundary
    }
    const bool skipped = y == 0 || jpeg_skip_scanlines(&s->cinfo, static_cast<JDIMENSION>(y)) == static_cast<JDIMENSION>(y);
    mapped_read_guard_disarm();
    s->first_column = first;
    s->columns = columns;
    return skipped;
}

// Past the part, the rest of the scan is read without keeping its pixels, and then the end of
// the image: damage below the part, which libjpeg notices only there (a Huffman decoder out of
// step ends in missing or stray data, a zero-filled tail in a missing end marker), refuses the
// picture too. jpeg_skip_scanlines entropy-decodes the rows it skips, except that a skip reaching
// the last row reads nothing at all; so the last iMCU row is read as pixels, into row (room for
// one output row).
bool read_to_end(decoder_state* s, uint8_t* row)
{
    if (sigsetjmp(s->error.env, 1) != 0) {
        mapped_read_guard_disarm();
        return false;
    }
    mapped_read_guard_arm(&s->error.env, s->data, s->size);
    jpeg_decompress_struct& cinfo = s->cinfo;
    const JDIMENSION imcu_rows = static_cast<JDIMENSION>(cinfo.max_v_samp_factor * cinfo.min_DCT_scaled_size);
    const JDIMENSION last_imcu_row = (cinfo.output_height - 1) / imcu_rows * imcu_rows;
    if (cinfo.output_scanline < last_imcu_row)
        jpeg_skip_scanlines(&cinfo, last_imcu_row - cinfo.output_scanline);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) {
            mapped_read_guard_disarm();
            return false;
        }
    }
    jpeg_finish_decompress(&cinfo);
    mapped_read_guard_disarm();
    return true;
}

bool read_rows(decoder_state* s, uint8_t* first_row, size_t step, int rows)
{
    if (sigsetjmp(s->error.env, 1) != 0) {
        mapped_read_guard_disarm();
        return false;
    }
    mapped_read_guard_arm(&s->error.env, s->data, s->size);
    for (int r = 0; r < rows; ++r) {
        JSAMPROW row = first_row + step * static_cast<size_t>(r);
        if (jpeg_read_scanlines(&s->cinfo, &row, 1) != 1) {
            mapped_read_guard_disarm();
            return false;
        }
    }
    mapped_read_guard_disarm();
    return true;
}

} // namespace

struct jpeg_region_decoder::state : decoder_state {};

// Value-initialised: every libjpeg structure starts zeroed.
jpeg_region_decoder::jpeg_region_decoder(const uint8_t* data, size_t size, const mapped_file* mapping)
    : state_(new state())
{
    state& s = *state_;
    s.data = data;
    s.size = data != nullptr ? size : 0;
    s.mapping = mapping;
    s.cinfo.err = jpeg_std_error(&s.error.pub);
    s.error.pub.error_exit = on_error;
    s.error.pub.emit_message = on_message;
    s.error.pub.output_message = on_output;
    s.source.pub.next_input_byte = s.data;
    s.source.pub.bytes_in_buffer = std::min(s.size, kHandedBytes);
    s.source.handed_end = s.source.pub.bytes_in_buffer;
    s.source.pub.init_source = init_source;
    s.source.pub.fill_input_buffer = fill_input_buffer;
    s.source.pub.skip_input_data = skip_input_data;
    s.source.pub.resync_to_restart = jpeg_resync_to_restart;
    s.source.pub.term_source = term_source;
    s.progress.pub.progress_monitor = on_progress;
}

jpeg_region_decoder::~jpeg_region_decoder()
{
    if (state_->created)
        jpeg_destroy_decompress(&state_->cinfo);
    for (int c = 0; c < state_->store_count; ++c)
        free_store(state_->stores[c]);
}

jpeg_outcome jpeg_region_decoder::read_frame(jpeg_frame_s* frame)
{
    state& s = *state_;
    if (s.created || s.size == 0)
        return JPEG_BROKEN;
    // Running out while reading the headers means the first scan is not in the file at all.
    if (!read_headers(&s) || s.source.exhausted)
        return JPEG_BROKEN;
    s.header_read = true;
    if (frame != nullptr)
        *frame = s.frame;
    const uint64_t pixels = uint64_t(s.frame.width) * uint64_t(s.frame.height);
    if (pixels > kMaxPixels) {
        QUORVEX_LOG(WARNING) << "decode_jpeg_region - picture too large: " << s.frame.width << "x" << s.frame.height;
        return JPEG_BROKEN;
    }
    if (!s.frame.arithmetic && pixels / 1024 > s.size) {
        QUORVEX_LOG(WARNING) << "decode_jpeg_region - " << s.size << " bytes cannot hold a picture of "
                             << s.frame.width << "x" << s.frame.height;
        return JPEG_BROKEN;
    }
    return s.frame.components == 4 ? JPEG_UNSUPPORTED : JPEG_DECODED;
}

jpeg_outcome jpeg_region_decoder::decode(const cv::Rect& part, bool colour, cv::Mat* pixels)
{
    state& s = *state_;
    const cv::Rect whole(0, 0, s.frame.width, s.frame.height);
    if (!s.header_read || s.started || pixels == nullptr || part.empty() || (part & whole) != part
        || s.frame.components == 4)
        return JPEG_BROKEN;
    s.started = true;
    s.keep_x0 = part.x;
    s.keep_y0 = part.y;
    s.keep_x1 = part.x + part.width;
    s.keep_y1 = part.y + part.height;
    if (!start_part(&s, part.x, part.y, part.width, colour ? JCS_EXT_BGR : JCS_GRAYSCALE) || ran_out(s)
        || !every_coefficient_scanned(s))
        return JPEG_BROKEN;
    const int first = static_cast<int>(s.first_column);
    const int columns = static_cast<int>(s.columns);
    if (first > part.x || first + columns < part.x + part.width)
        return JPEG_BROKEN;
    cv::Mat buffer;
    try {
        // One row more: room for the rows below the part, read one by one and dropped.
        buffer.create(part.height + 1, columns, colour ? CV_8UC3 : CV_8UC1);
    } catch (const cv::Exception&) {
        return JPEG_BROKEN;
    } catch (const std::bad_alloc&) {
        return JPEG_BROKEN;
    }
    if (static_cast<int>(s.cinfo.output_components) != buffer.channels()
        || !read_rows(&s, buffer.data, buffer.step, part.height) || ran_out(s)
        || !read_to_end(&s, buffer.ptr(part.height)) || ran_out(s))
        return JPEG_BROKEN;
    *pixels = buffer.rowRange(0, part.height).colRange(part.x - first, part.x - first + part.width);
    return JPEG_DECODED;
}

jpeg_outcome jpeg_region_decoder::check_whole()
{
    state& s = *state_;
    if (!s.header_read || s.started)
        return JPEG_BROKEN;
    s.started = true;
    // No colour conversion, and one iMCU column: only the entropy decoding, which cannot be
    // narrowed, costs anything.
    if (!start_part(&s, 0, 0, 1, s.cinfo.jpeg_color_space) || ran_out(s) || !every_coefficient_scanned(s))
        return JPEG_BROKEN;
    cv::Mat row;
    try {
        row.create(1, static_cast<int>(s.columns) * s.cinfo.output_components, CV_8UC1);
    } catch (const cv::Exception&) {
        return JPEG_BROKEN;
    } catch (const std::bad_alloc&) {
        return JPEG_BROKEN;
    }
    return read_to_end(&s, row.data) && !ran_out(s) ? JPEG_DECODED : JPEG_BROKEN;
}
