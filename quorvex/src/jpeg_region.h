#pragma once
// JPEG decoding over libjpeg-turbo that makes only the pixels of the part of a picture a caller
// needs. The frame header gives the size; then only the columns of the part, widened by one iMCU
// on each side so that chroma upsampling at its edges sees the same neighbours as a whole decode
// (jpeg_crop_scanline), and only its rows are made into pixels. The rows above and below it are
// entropy-decoded without pixels (jpeg_skip_scanlines), to the end of the image. The pixels equal
// those of cv::imdecode bit for bit: OpenCV decodes through the same library with the same
// settings.
//
// Unlike cv::imdecode it tells a damaged file from an intact one. Data that ends early, or is
// corrupt anywhere in the scan, makes the decode fail instead of filling the rest with grey, also
// when the damage lies below the part: nothing tells whether it spared the part. Warnings raised
// while only the headers are read, and stray bytes between header segments, are logged and do
// not count. Completeness is judged from what was decoded, not from the end marker: a file that
// lacks only its end marker has every pixel and is read, while a progressive file whose last scans
// are missing (end marker kept or not) is damaged, since some coefficients never reached their
// final precision; so is a file in several sequential scans that never codes one component.
// Huffman decoders warn when a scan's data ends early; an arithmetic decoder fills the end with
// zeros silently (as it must: its encoder may leave trailing zero bytes out), so the zeros it
// takes are counted, with the zero bytes the data itself ends in. A scan, or restart interval,
// that needs more of them than an encoder can have left out of what is left of it (judged from
// the blocks left and the scan's kind), or holds no data at all, is damaged, whether a marker or
// the end of the file follows it.
//
// A picture coded in several scans (progressive, or one scan per component) is read whole before
// its first row of pixels, and libjpeg keeps every coefficient meanwhile: 128 bytes a block, 900 MB
// for a 150-megapixel photo in 4:4:4. Here only the blocks under the part and around it are kept
// whole; of the others, only whether each coefficient is zero, 8 bytes a block, which is all a
// later scan reads of them.
//
// The bytes may be a file mapping: reads are guarded against the file shrinking meanwhile, and the
// pages the decoder has gone through are given back as it goes on.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <opencv2/core.hpp>

struct jpeg_frame_s {
    int width = 0;  // columns as stored
    int height = 0; // rows as stored
    int components = 0;
    bool arithmetic = false; // arithmetic-coded rather than Huffman-coded
    bool multi_scan = false; // progressive, or several scans: the whole file is read up front
};

enum jpeg_outcome {
    JPEG_DECODED,
    JPEG_UNSUPPORTED, // a JPEG left to OpenCV's whole decode: four components (CMYK, YCCK)
    JPEG_BROKEN,      // unreadable headers, damaged data, or a size the file cannot hold
};

class mapped_file;

// One decoding of one JPEG held in memory: read_frame, then at most one decode.
class jpeg_region_decoder {
public:
    // mapping: the file whose mapping data is, when it is one; the pages the decoder has gone
    // through are then given back, so that about a megabyte of the file stays resident at a time.
    jpeg_region_decoder(const uint8_t* data, size_t size, const mapped_file* mapping = nullptr);
    ~jpeg_region_decoder();
    jpeg_region_decoder(const jpeg_region_decoder&) = delete;
    jpeg_region_decoder& operator=(const jpeg_region_decoder&) = delete;

    // Reads the headers up to the first scan. Besides broken headers, refuses (JPEG_BROKEN) a
    // picture above 2^30 pixels, as cv::imdecode does, and a Huffman-coded one whose file holds
    // less than a byte per 1024 pixels it claims: every 8 x 8 block of a Huffman scan costs at
    // least one bit, so such a file cannot be the picture (decoding it would still fill gigabytes).
    // Arithmetic coding has no such floor: a flat picture of millions of pixels fits in bytes.
    jpeg_outcome read_frame(jpeg_frame_s* frame);

    // Decodes part (stored coordinates, inside the frame) as 8-bit BGR, or grey when colour is
    // false. pixels receives exactly part's size (it may view a wider buffer).
    jpeg_outcome decode(const cv::Rect& part, bool colour, cv::Mat* pixels);

    // Instead of decode, for a picture decoded elsewhere (four components) or not at all (too
    // small for any part): reads the whole scan without keeping pixels. JPEG_DECODED when it is intact, JPEG_BROKEN when it is damaged.
    jpeg_outcome check_whole();

private:
    struct state;
    std::unique_ptr<state> state_;
};
