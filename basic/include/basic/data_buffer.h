#pragma once
// An immutable block of bytes held in memory or in a file. A file-backed buffer reads nothing when
// it is made; its file is mapped read-only the first time the bytes are needed.
#include "basic/input_stream.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CMappedFile {
public:
    CMappedFile() = default;
    CMappedFile(const CMappedFile&) = delete;
    CMappedFile& operator=(const CMappedFile&) = delete;
    ~CMappedFile() { close(); }
    // Opens the file read-only and maps it whole; the view or null (errno set).
    const void* open(const std::wstring& path);
    // Maps an open descriptor; on success the object owns it. An empty file gives null (4306).
    const void* map(int handle);
    // Maps an open descriptor only when the file still holds at least `needed` bytes.
    const void* map(int handle, uint64_t needed);
    int close();
    const void* view() const { return m_view; }
    uint64_t viewSize() const { return m_viewSize; }

private:
    int m_handle = -1;
    void* m_view = nullptr;
    uint64_t m_fileSize = 0;
    uint64_t m_viewSize = 0;
};

class CDataBuffer : public std::enable_shared_from_this<CDataBuffer> {
public:
    CDataBuffer() = default;
    CDataBuffer(const std::wstring& path, uint64_t size);
    CDataBuffer(const void* data, uint64_t size);
    virtual ~CDataBuffer() = default;
    CDataBuffer(const CDataBuffer&) = delete;
    CDataBuffer& operator=(const CDataBuffer&) = delete;

    static std::shared_ptr<const CDataBuffer> fromMemory(const void* data, uint64_t size);
    static std::shared_ptr<const CDataBuffer> fromString(const std::string& bytes);
    // A file-backed buffer of the file's current size; empty pointer when it cannot be opened.
    static std::shared_ptr<const CDataBuffer> fromFile(const std::wstring& path);

    // The bytes, or null. A file that has shrunk below the buffer's size is not mapped, so a
    // reader never touches bytes past its end.
    virtual const uint8_t* data() const;
    virtual uint64_t size() const { return m_size; }
    virtual bool isEmpty() const { return m_path.empty() && !m_bytes; }
    // A new stream with one reference for the caller; null when the buffer is not owned by a
    // shared_ptr or the stream cannot be made.
    virtual CInputStream* openStream() const;
    // Writes the buffer to path (atomically: a failed save leaves no partial file) and returns a
    // file-backed buffer for it; empty pointer on failure or when overwrite is false and the
    // target exists.
    virtual std::shared_ptr<const CDataBuffer> saveAs(const std::wstring& path, bool overwrite) const;
    // A buffer whose bytes are available: this one, or a newly mapped one on the same file.
    virtual std::shared_ptr<const CDataBuffer> loaded() const;
    virtual bool isMemory() const { return m_path.empty(); }
    virtual bool isFile() const { return !m_path.empty(); }
    virtual const std::wstring& path() const { return m_path; }

private:
    mutable std::mutex m_mapLock;
    mutable CMappedFile m_mapping;
    std::wstring m_path;
    std::unique_ptr<uint8_t[]> m_bytes;
    uint64_t m_size = 0;
};

// The one shared empty buffer, standing in for a null buffer pointer.
std::shared_ptr<CDataBuffer> basEmptyDataBuffer();
