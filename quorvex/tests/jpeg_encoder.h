#pragma once
// JPEG files of every kind the decoders meet, written with libjpeg's compression interface:
// chroma sampling, greyscale, CMYK, progressive and custom scan scripts, arithmetic coding and
// restart markers.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace jpeg_encoder {

struct options {
    // Sampling factors of the luma component; chroma is 1 x 1. (1, 1) is 4:4:4, (2, 1) 4:2:2,
    // (2, 2) 4:2:0, (1, 2) 4:4:0, (4, 1) 4:1:1.
    int luma_h = 2;
    int luma_v = 2;
    bool grey = false;
    bool cmyk = false;
    bool progressive = false;
    bool arithmetic = false;
    int restart_interval = 0; // in MCUs; 0 for none
    int restart_in_rows = 0;  // in MCU rows, when restart_interval is 0; 0 for none
    int quality = 90;
    std::vector<jpeg_scan_info> scans; // a scan script of its own, when not empty
};

namespace detail {
struct error_trap {
    jpeg_error_mgr pub;
    jmp_buf env;
};
inline void on_error(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<error_trap*>(cinfo->err)->env, 1);
}

// The libjpeg calls, with nothing in the frame that needs destruction; false on a libjpeg error.
// A height above the input's repeats its rows.
inline bool compress(const cv::Mat& input, const options& o, unsigned char** buffer, unsigned long* size,
    int height = 0)
{
    jpeg_compress_struct cinfo;
    error_trap trap;
    cinfo.err = jpeg_std_error(&trap.pub);
    trap.pub.error_exit = on_error;
    if (setjmp(trap.env) != 0) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, buffer, size);
    cinfo.image_width = static_cast<JDIMENSION>(input.cols);
    cinfo.image_height = static_cast<JDIMENSION>(std::max(height, input.rows));
    cinfo.input_components = input.channels();
    cinfo.in_color_space = o.grey ? JCS_GRAYSCALE : o.cmyk ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, o.quality, TRUE);
    if (!o.grey && !o.cmyk) {
        cinfo.comp_info[0].h_samp_factor = o.luma_h;
        cinfo.comp_info[0].v_samp_factor = o.luma_v;
    }
    if (o.progressive)
        jpeg_simple_progression(&cinfo);
    if (!o.scans.empty()) {
        cinfo.scan_info = o.scans.data();
        cinfo.num_scans = static_cast<int>(o.scans.size());
    }
    cinfo.arith_code = o.arithmetic ? TRUE : FALSE;
    cinfo.restart_interval = static_cast<unsigned int>(o.restart_interval);
    cinfo.restart_in_rows = o.restart_in_rows;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uchar*>(input.ptr(static_cast<int>(cinfo.next_scanline) % input.rows));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}
} // namespace detail

// The picture (8-bit BGR) as a JPEG; greyscale and CMYK files are made from its grey values and
// its inverted channels. Empty when libjpeg refuses the options.
inline std::vector<uint8_t> encode(const cv::Mat& bgr, const options& o)
{
    cv::Mat input = bgr;
    if (o.grey) {
        cv::cvtColor(bgr, input, cv::COLOR_BGR2GRAY);
    } else if (o.cmyk) {
        cv::Mat inverted = cv::Scalar::all(255) - bgr;
        cv::cvtColor(inverted, input, cv::COLOR_BGR2BGRA);
    }
    input = input.isContinuous() ? input : input.clone();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool done = detail::compress(input, o, &buffer, &size);
    std::vector<uint8_t> bytes;
    if (done && buffer != nullptr)
        bytes.assign(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// A picture of one colour, written a row at a time: no picture of its size is ever held.
inline std::vector<uint8_t> encode_flat(cv::Size size, const cv::Scalar& bgr, const options& o)
{
    const cv::Mat row(1, size.width, CV_8UC3, bgr);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    const bool done = !o.grey && !o.cmyk && detail::compress(row, o, &buffer, &length, size.height);
    std::vector<uint8_t> bytes;
    if (done && buffer != nullptr)
        bytes.assign(buffer, buffer + length);
    std::free(buffer);
    return bytes;
}

namespace detail {
// jpeg_read_coefficients into jpeg_write_coefficients: no pixel changes.
inline bool transcode(const std::vector<uint8_t>& jpeg, bool progressive, bool arithmetic,
    const std::vector<jpeg_scan_info>& scans, unsigned char** buffer, unsigned long* size)
{
    jpeg_decompress_struct in;
    jpeg_compress_struct out;
    error_trap in_trap;
    error_trap out_trap;
    in.err = jpeg_std_error(&in_trap.pub);
    out.err = jpeg_std_error(&out_trap.pub);
    in_trap.pub.error_exit = on_error;
    out_trap.pub.error_exit = on_error;
    jpeg_create_decompress(&in);
    jpeg_create_compress(&out);
    if (setjmp(in_trap.env) != 0) {
        jpeg_destroy_compress(&out);
        jpeg_destroy_decompress(&in);
        return false;
    }
    if (setjmp(out_trap.env) != 0) {
        jpeg_destroy_compress(&out);
        jpeg_destroy_decompress(&in);
        return false;
    }
    jpeg_mem_src(&in, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_save_markers(&in, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&in, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
    jpeg_copy_critical_parameters(&in, &out);
    jpeg_mem_dest(&out, buffer, size);
    if (progressive)
        jpeg_simple_progression(&out);
    if (!scans.empty()) {
        out.scan_info = scans.data();
        out.num_scans = static_cast<int>(scans.size());
    }
    out.arith_code = arithmetic ? TRUE : FALSE;
    out.optimize_coding = arithmetic ? FALSE : TRUE;
    jpeg_write_coefficients(&out, coefficients);
    for (jpeg_saved_marker_ptr m = in.marker_list; m != nullptr; m = m->next)
        jpeg_write_marker(&out, m->marker, m->data, m->data_length);
    jpeg_finish_compress(&out);
    jpeg_finish_decompress(&in);
    jpeg_destroy_compress(&out);
    jpeg_destroy_decompress(&in);
    return true;
}
} // namespace detail

// The same coefficients coded anew: progressive or sequential, Huffman or arithmetic, or by a
// scan script of its own (when scans is not empty). EXIF segments are kept, others dropped. Empty when
// libjpeg refuses.
inline std::vector<uint8_t> transcode(const std::vector<uint8_t>& jpeg, bool progressive, bool arithmetic,
    const std::vector<jpeg_scan_info>& scans = {})
{
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool done = detail::transcode(jpeg, progressive, arithmetic, scans, &buffer, &size);
    std::vector<uint8_t> bytes;
    if (done && buffer != nullptr)
        bytes.assign(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// Where each scan's header (its SOS marker) begins, in file order.
inline std::vector<size_t> scan_starts(const std::vector<uint8_t>& jpeg)
{
    std::vector<size_t> starts;
    size_t pos = 2;
    while (pos + 4 <= jpeg.size()) {
        if (jpeg[pos] != 0xFF) {
            ++pos; // coded data
            continue;
        }
        const uint8_t marker = jpeg[pos + 1];
        if (marker == 0x00 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += marker == 0xFF ? 1 : 2; // stuffed byte, fill byte, restart marker
            continue;
        }
        if (marker == 0xD9)
            break;
        if (marker == 0xDA)
            starts.push_back(pos);
        pos += 2 + (size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3]);
    }
    return starts;
}

// The file without its last dropped scans; the end marker follows what is left when kept.
inline std::vector<uint8_t> without_last_scans(const std::vector<uint8_t>& jpeg, size_t dropped, bool end_marker)
{
    const std::vector<size_t> starts = scan_starts(jpeg);
    if (dropped == 0 || dropped > starts.size())
        return {};
    std::vector<uint8_t> bytes(jpeg.begin(), jpeg.begin() + long(starts[starts.size() - dropped]));
    if (end_marker) {
        bytes.push_back(0xFF);
        bytes.push_back(0xD9);
    }
    return bytes;
}

// A greyscale progressive script of more than 600 scans, each valid: the DC scan, then every AC
// coefficient on its own, first at a coarse precision and then refined one bit at a time.
inline std::vector<jpeg_scan_info> many_scans()
{
    std::vector<jpeg_scan_info> scans;
    auto add = [&scans](int ss, int se, int ah, int al) {
        jpeg_scan_info s {};
        s.comps_in_scan = 1;
        s.component_index[0] = 0;
        s.Ss = ss;
        s.Se = se;
        s.Ah = ah;
        s.Al = al;
        scans.push_back(s);
    };
    add(0, 0, 0, 0);
    for (int k = 1; k < 64; ++k) {
        add(k, k, 0, 9);
        for (int al = 8; al >= 0; --al)
            add(k, k, al + 1, al);
    }
    return scans;
}

// Where the entropy-coded data of the first scan begins (just after its header).
inline size_t scan_data_start(const std::vector<uint8_t>& jpeg)
{
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const uint8_t marker = jpeg[pos + 1];
        const size_t length = size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
        pos += 2 + length;
        if (marker == 0xDA)
            return pos;
    }
    return 0;
}

// The coded data with a marker (the end marker unless told) written over it at the first place
// from `at` where it cannot join a marker or stuffed byte already there, as when a file was
// spliced or overwritten part-way.
inline std::vector<uint8_t> with_marker_over_data(std::vector<uint8_t> jpeg, size_t at, uint8_t marker = 0xD9)
{
    while (jpeg[at] == 0xFF || jpeg[at - 1] == 0xFF)
        ++at;
    jpeg[at] = 0xFF;
    jpeg[at + 1] = marker;
    return jpeg;
}

// A textured colour picture with fine detail in every channel, so that a wrong chroma sample
// or a shifted row shows.
inline cv::Mat textured(cv::Size size, uint64_t seed)
{
    cv::Mat picture(size, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(picture, picture, cv::Size(5, 5), 1.2);
    for (int y = 0; y < picture.rows; ++y)
        for (int x = 0; x < picture.cols; ++x) {
            cv::Vec3b& p = picture.at<cv::Vec3b>(y, x);
            p[0] = static_cast<uchar>((p[0] + x * 3) & 0xFF);
            p[2] = static_cast<uchar>((p[2] + y * 5) & 0xFF);
        }
    return picture;
}

} // namespace jpeg_encoder
