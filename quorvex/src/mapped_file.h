#pragma once
// Photos are read through a read-only mapping of the file rather than a copy on the heap, so a
// large (or sparse) file costs only the pages the decoder touches, and the pages are the page
// cache's rather than the process's own. Touched pages still count in the process's resident
// memory while they are mapped: the decoders that read front to back give them back as they go
// (release).
//
// A mapping has one hazard a copy has not: when another program shortens the file while it is
// mapped, reading a page past the new end raises SIGBUS. Code that reads a mapping arms a read
// guard around the reads. A bus error inside the guarded range then jumps back to the caller's
// sigsetjmp point instead of ending the process; or, for code that cannot be jumped out of (a
// decoder of OpenCV's, which owns what it allocates), the lost pages read as zeros from then on
// and the caller, told so when it disarms, discards what was read.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>

// A decoder that gives back the pages it has read (mapped_file::release) does so each time it has
// read this much further; what stays mapped of a file at once is then at most
// MAPPED_RESIDENT_BYTES: the step it is in, what one read takes in, the pages the kernel maps
// around a fault, and a directory read apart.
constexpr size_t MAPPED_READ_STEP = size_t(1) << 20;
constexpr size_t MAPPED_RESIDENT_BYTES = 4 * MAPPED_READ_STEP;

// Larger files (2 GiB and up) are refused before anything is read: no photo is that large, and
// OpenCV's decoders take their input's length as an int.
constexpr uint64_t MAX_PHOTO_FILE_BYTES = (uint64_t(1) << 31) - 1;

class mapped_file {
public:
    enum open_result {
        MAPPED,     // data() and size() hold the whole file
        UNREADABLE, // missing, not a regular file (folder, pipe, device), or cannot be mapped
        EMPTY,      // a regular file of 0 bytes
        TOO_LARGE,  // larger than MAX_PHOTO_FILE_BYTES
    };

    mapped_file() = default;
    ~mapped_file();
    mapped_file(const mapped_file&) = delete;
    mapped_file& operator=(const mapped_file&) = delete;

    // Maps the file; a mapping held before is released first.
    open_result open(const std::wstring& path);
    void close();

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

    // Copies count bytes from offset under the read guard: false, instead of a bus error, when
    // the file was cut meanwhile (or the range lies outside the mapping).
    bool read(size_t offset, size_t count, void* destination) const;

    // Gives back the pages holding bytes [from, to) that a reader has gone through (but the one
    // holding to): they leave the process's resident memory, and a read there later maps them in
    // again. A decoder that goes through the file front to back and gives back as it goes keeps
    // only what it reads at a time resident, not the whole file.
    void release(size_t from, size_t to) const;

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Arms the calling thread's read guard: until disarmed, a bus error raised by reading
// [data, data + size) jumps to target (sigsetjmp with the signal mask saved) with value 1. target
// must outlive the armed span, and no object that needs destruction may be created between the
// sigsetjmp and the jump. Bus errors elsewhere, or on other threads, go to the handler that was
// installed before.
void mapped_read_guard_arm(sigjmp_buf* target, const void* data, size_t size);
// Arms the calling thread's zero-fill guard: until disarmed, a bus error raised by reading
// [data, data + size) replaces the pages of the range from the faulting one on with zeros, and
// the read goes on. The range must be the whole of a mapping.
void mapped_read_guard_arm_zero_fill(const void* data, size_t size);
// Disarms either guard; true when the zero-fill guard replaced pages (what was read is not the
// file).
bool mapped_read_guard_disarm();
