#pragma once
// File contents moved through chains of data callbacks (compress, decompress, strip a header,
// split a tar stream, extract a cpio stream), whole-file helpers and directory trees.
// Results are Win32-style codes, 0 for success; nothing throws.
//
// A source hands each block to consume(); after the last block it calls finish(), which lets a
// callback tell a complete stream from a cut one. After an error a source calls consume(null, 0)
// once so that a chain can give up. Archives come from outside: entries whose names are absolute
// or climb out with "..", and links, are never written outside the target folder, and links are
// never followed.
#include "basic/error_codes.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct z_stream_s;
class CInputStream;

class CDataCallback {
public:
    virtual unsigned consume(const void* data, size_t length) { return 0; }
    virtual ~CDataCallback() = default;
    // The data ended without error; a callback holding an unfinished stream reports 13.
    virtual unsigned finish() { return 0; }
};

class IContainerDataCallback {
public:
    virtual void onHeader(const void* block, size_t length) = 0;
    virtual void onNotify(uint32_t code) = 0;
    virtual void onEntry(const std::string& name, uint64_t size) = 0;
    virtual void onData(const void* data, size_t length) = 0;
    virtual void onEntryEnd() = 0;

protected:
    ~IContainerDataCallback() = default;
};

// Forwards the container operations to a target set by the user.
class CContainerDataCallback : public CDataCallback, public IContainerDataCallback {
public:
    void setTarget(IContainerDataCallback* target) { m_target = target; }
    IContainerDataCallback* target() const { return m_target; }
    void onHeader(const void* block, size_t length) override;
    void onNotify(uint32_t code) override;
    void onEntry(const std::string& name, uint64_t size) override;
    void onData(const void* data, size_t length) override;
    void onEntryEnd() override;

private:
    IContainerDataCallback* m_target = nullptr;
};

// Caller-supplied digest or other transform run over a file.
class CTransformContext {
public:
    virtual ~CTransformContext() = default;
    virtual void initialize() = 0;
    virtual void update(const void* data, size_t length) = 0;
    virtual void finalize() = 0;
    virtual void copyResult(void* buffer, size_t size) = 0;
    virtual size_t resultSize() = 0;
};

class CTransformProvider {
public:
    virtual ~CTransformProvider() = default;
    // The new context belongs to the caller.
    virtual CTransformContext* createContext() = 0;
};

class CFileAPI {
public:
    // What the two zlib callbacks share: their stream, null when it could not be allocated, and
    // the callback they pass their output to. The derived one ends the stream it began.
    class CZlibStreamCallback : public CDataCallback {
    protected:
        explicit CZlibStreamCallback(CDataCallback* next);
        ~CZlibStreamCallback() override;

        z_stream_s* m_stream;
        CDataCallback* m_next;
        bool m_ready = false; // the stream was begun and not yet ended
    };

    // zlib format at level 9; an empty block (or finish) ends the stream with its check value. A
    // source giving up (null, 0) abandons the stream unfinished and passes the give-up on.
    class CZipDataCallback : public CZlibStreamCallback {
    public:
        explicit CZipDataCallback(CDataCallback* next);
        ~CZipDataCallback() override;
        unsigned consume(const void* data, size_t length) override;
        unsigned finish() override;

    private:
        bool m_ended = false;
    };

    // zlib format, or with detectHeader zlib or gzip. A stream that stops before its end is 13 at finish.
    class CUnzipDataCallback : public CZlibStreamCallback {
    public:
        CUnzipDataCallback(CDataCallback* next, bool detectHeader);
        ~CUnzipDataCallback() override;
        unsigned consume(const void* data, size_t length) override;
        unsigned finish() override;

    private:
        bool m_streamEnd = false;
        bool m_failed = false;
    };

    // Passes the stream on without its first 24 bytes.
    class CUncryptDataCallback : public CDataCallback {
    public:
        explicit CUncryptDataCallback(CDataCallback* next) : m_next(next) {}
        unsigned consume(const void* data, size_t length) override;
        unsigned finish() override { return m_next ? m_next->finish() : 0; }

    private:
        CDataCallback* m_next;
        size_t m_skip = 24;
    };

    // Splits a tar stream into entries for its target. Long names (GNU and pax) are resolved;
    // entries with absolute names, "..", or links pointing out, and entries or link targets that
    // pass through a symbolic link of the archive, are skipped by their size and logged. A header
    // with a bad checksum or size field stops the stream with 13.
    class CUntarDataCallback : public CContainerDataCallback {
    public:
        unsigned consume(const void* data, size_t length) override;
        unsigned finish() override;

    private:
        unsigned startEntry();
        void endEntry();

        uint64_t m_left = 0;
        uint64_t m_padding = 0;
        size_t m_collected = 0;
        unsigned char m_header[512] = {};
        bool m_passing = false;  // the current entry goes to the target
        int m_meta = 0;          // the current entry is a long name ('L', 'K') or pax record ('x', 'g')
        std::string m_metaData;
        std::string m_nextName;  // name for the next entry from a long-name record
        std::string m_nextLink;  // link target for the next entry from a long-name record
        std::set<std::string> m_links; // symbolic links passed on so far, by their cleaned names
        bool m_failed = false;
    };

    // Extracts folders and plain files of a cpio stream (portable ASCII or new ASCII format)
    // below a folder. Links, devices and refused names create nothing; their data is skipped.
    class CcpioExtractCallback : public CContainerDataCallback {
    public:
        explicit CcpioExtractCallback(const std::wstring& targetFolder);
        ~CcpioExtractCallback() override;
        unsigned consume(const void* data, size_t length) override;
        unsigned finish() override;

    private:
        enum class Mode { Header, Data, Done };
        unsigned readHeader(size_t start, size_t& used);
        unsigned beginEntry(uint32_t mode, const std::string& name, uint64_t fileSize);
        int openFolderChain(const std::vector<std::string>& parts, size_t count, unsigned& err);

        std::string m_target; // UTF-8, ends in '/'
        std::string m_input;
        Mode m_mode = Mode::Header;
        uint64_t m_fileSize = 0;
        uint64_t m_written = 0;
        uint64_t m_padAfterData = 0;
        std::string m_name;
        int m_output = -1;
        bool m_failed = false;
        unsigned m_error = 0;
    };

    static unsigned feedFile(const std::wstring& path, CDataCallback* callback);
    static unsigned feedHandle(int handle, CDataCallback* callback);
    static unsigned readFile(const std::wstring& path, std::string& out, uint32_t maximum);
    static unsigned readFileTail(const std::wstring& path, std::string& out, uint32_t count);
    // Replaces the file atomically.
    static unsigned writeFile(const std::wstring& path, const void* data, uint32_t length);
    static unsigned writeFileFromStream(const std::wstring& path, CInputStream* source, uint64_t total);
    static unsigned transformFile(const std::wstring& path, CTransformProvider* provider, std::vector<unsigned char>& out);
    static void collectTransformResult(std::vector<unsigned char>& out, CTransformContext* context);
    // length must be below 32; 0 otherwise.
    static int64_t parseNumberField(const char* text, size_t length, int radix);
    static std::wstring makeValidFileName(const std::wstring& name, wchar_t kept);

    static unsigned createDirectoryPath(const std::wstring& path);
    // 0 for a folder (not a symbolic link unless allowed), 87 for anything else.
    static unsigned isDirectory(const std::wstring& path, bool allowReparsePoint);
    // Links inside the tree are copied or moved as links, never followed.
    static unsigned copyDirectory(const std::wstring& source, const std::wstring& destination, bool recursive);
    static unsigned moveDirectory(const std::wstring& source, const std::wstring& destination, bool recursive);
    // Links inside are removed, never followed; a missing folder is 0.
    static unsigned deleteDirectory(const std::wstring& path, bool recursive);
};
