#pragma once
// Sequential byte readers. Results are Win32-style codes: 0, 6 (invalid handle), 13 (data too
// short or a count larger than the data left), 87 (invalid parameter), or the errno of a failed
// system call. A successful read of 0 bytes means the end of the data.
#include "basic/referenced_object.h"

#include <cstdint>
#include <string>
#include <vector>

class CInputStream : public CReferencedObject {
public:
    // Reads up to *size bytes; stores the number read.
    virtual uint32_t read(void* buffer, uint64_t* size) = 0;
    // Moves forward by up to *count bytes; the base reads through a small stack buffer and
    // stores the number skipped.
    virtual uint32_t skip(uint64_t* count);
    // The number of bytes left, when the stream knows it. Readers of counted data check claimed
    // counts against it before they allocate.
    virtual bool remaining(uint64_t* left) const { return false; }
};

class CInputFileStream : public CInputStream {
public:
    explicit CInputFileStream(const std::wstring& path);
    explicit CInputFileStream(const char* utf8Path);
    explicit CInputFileStream(const wchar_t* path);
    // Adopts an open descriptor without owning it; -1 makes the stream unusable (error 6).
    explicit CInputFileStream(int handle);
    ~CInputFileStream() override;
    uint32_t read(void* buffer, uint64_t* size) override;
    // Moves the file position; the count is left as it is.
    uint32_t skip(uint64_t* count) override;
    bool remaining(uint64_t* left) const override;
    uint32_t openError() const { return m_openError; }

private:
    void open(const std::wstring& path);
    int m_handle = -1;
    bool m_owned = false;
    uint32_t m_openError = 0;
};

class CInputMemStream : public CInputStream {
public:
    CInputMemStream(const void* data, uint64_t size);
    uint32_t read(void* buffer, uint64_t* size) override;
    uint32_t skip(uint64_t* count) override;
    bool remaining(uint64_t* left) const override;

protected:
    CInputMemStream() = default;
    void setRange(const uint8_t* begin, const uint8_t* end)
    {
        m_next = begin;
        m_end = end;
    }

private:
    const uint8_t* m_next = nullptr;
    const uint8_t* m_end = nullptr;
};

// Little-endian 32-bit value; fewer than 4 bytes left gives 13.
uint32_t basReadUInt32(CInputStream& stream, uint32_t* value);
// A 32-bit count of UTF-16 units, then the units. A count beyond the data left gives 13 at once.
uint32_t basReadWString(CInputStream& stream, std::wstring* out);
// Reads up to count UTF-16 units (an odd last byte is dropped) and assigns what was read.
uint32_t basReadWChars(CInputStream& stream, std::wstring* out, uint32_t count);
uint32_t basReadString(CInputStream& stream, std::string* out, uint64_t count);
// Resized to the bytes read; emptied on error.
uint32_t basReadBytes(CInputStream& stream, std::vector<uint8_t>* out, uint64_t count);
uint32_t basReadBytes(CInputStream& stream, std::vector<char>* out, uint64_t count);
// Appends bytes up to a line feed (not appended; a CR before it is removed). Emptied on error.
uint32_t basReadLine(CInputStream& stream, std::string* out);
