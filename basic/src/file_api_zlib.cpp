// The zlib stream callbacks: compress, decompress (zlib or gzip) and strip a leading header.
#include "basic/file_api.h"

#include "basic/error_codes.h"
#include "file_api_io.h"

#include <zlib.h>

#include <algorithm>
#include <new>

using namespace basic_file;

// The braces zero the z_stream, so zlib takes its default allocators. A failed allocation leaves
// m_stream null, which the derived constructors test before they use it.
CFileAPI::CZlibStreamCallback::CZlibStreamCallback(CDataCallback* next)
    : m_stream(new (std::nothrow) z_stream{}), m_next(next)
{
}

// Runs after the derived destructor, which still needs m_stream for deflateEnd or inflateEnd.
CFileAPI::CZlibStreamCallback::~CZlibStreamCallback()
{
    delete m_stream;
}

CFileAPI::CZipDataCallback::CZipDataCallback(CDataCallback* next) : CZlibStreamCallback(next)
{
    // m_ready means that zlib holds state still to be released. Each deflateEnd outside the
    // destructor is followed by clearing it, so the state is not ended twice.
    m_ready = m_stream && deflateInit(m_stream, 9) == Z_OK;
}

CFileAPI::CZipDataCallback::~CZipDataCallback()
{
    if (m_ready)
        deflateEnd(m_stream);
}

// The arguments carry three signals: bytes to compress, a non-null pointer with length 0 to finish
// the stream, and null with 0 to give up.
unsigned CFileAPI::CZipDataCallback::consume(const void* data, size_t length)
{
    if (!data && length == 0) {
        // The source gave up: the stream is abandoned without its end, so that nothing downstream
        // takes the data read so far for a complete stream.
        if (m_ready) {
            deflateEnd(m_stream);
            m_ready = false;
        }
        return m_next ? m_next->consume(nullptr, 0) : 0;
    }
    if (!m_ready)
        return kBasErrorInvalidData;
    const int flush = length == 0 ? Z_FINISH : Z_NO_FLUSH;
    auto* in = static_cast<const unsigned char*>(data);
    unsigned char out[kZlibBuffer];
    do {
        // avail_in is narrower than size_t on 64-bit systems, so large input goes in pieces of at
        // most 1 GiB. With length 0 the body still runs once, to flush with Z_FINISH.
        const size_t slice = std::min<size_t>(length, 1u << 30);
        m_stream->next_in = const_cast<unsigned char*>(in);
        m_stream->avail_in = static_cast<uInt>(slice);
        int rc;
        do {
            m_stream->next_out = out;
            m_stream->avail_out = sizeof(out);
            rc = deflate(m_stream, flush);
            // Z_BUF_ERROR only says that no progress was possible, as when the call before filled
            // out exactly and nothing was left.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                deflateEnd(m_stream);
                m_ready = false;
                return kBasErrorInvalidData;
            }
            const size_t produced = sizeof(out) - m_stream->avail_out;
            // Empty output is not passed on: length 0 would tell a following CZipDataCallback to
            // finish.
            if (produced && m_next) {
                const unsigned r = m_next->consume(out, produced);
                if (r) {
                    deflateEnd(m_stream);
                    m_ready = false;
                    return r;
                }
            }
        } while (m_stream->avail_out == 0 && rc != Z_STREAM_END);
        if (rc == Z_STREAM_END) {
            deflateEnd(m_stream);
            m_ready = false;
            m_ended = true;
            return 0;
        }
        in += slice;
        length -= slice;
    } while (length > 0);
    return 0;
}

unsigned CFileAPI::CZipDataCallback::finish()
{
    // The last compressed bytes must reach m_next before its own finish. The address of none is
    // passed because null would mean giving up.
    if (!m_ended) {
        static const unsigned char none = 0;
        const unsigned r = consume(&none, 0);
        if (r)
            return r;
    }
    return m_next ? m_next->finish() : 0;
}

CFileAPI::CUnzipDataCallback::CUnzipDataCallback(CDataCallback* next, bool detectHeader)
    : CZlibStreamCallback(next)
{
    // 47 is 15 + 32: the largest window, with zlib and gzip headers told apart automatically.
    // Plain inflateInit takes zlib headers only.
    if (m_stream)
        m_ready = (detectHeader ? inflateInit2(m_stream, 47) : inflateInit(m_stream)) == Z_OK;
}

CFileAPI::CUnzipDataCallback::~CUnzipDataCallback()
{
    if (m_ready)
        inflateEnd(m_stream);
}

unsigned CFileAPI::CUnzipDataCallback::consume(const void* data, size_t length)
{
    if (!data && length == 0) // the source gave up
        return m_next ? m_next->consume(nullptr, 0) : 0;
    if (!m_ready || m_failed)
        return kBasErrorInvalidData;
    if (length == 0 || !data || m_streamEnd)
        return 0; // bytes after the end of the stream are not ours
    auto* in = static_cast<const unsigned char*>(data);
    unsigned char out[kZlibBuffer];
    while (length > 0 && !m_streamEnd) {
        const size_t slice = std::min<size_t>(length, 1u << 30);
        m_stream->next_in = const_cast<unsigned char*>(in);
        m_stream->avail_in = static_cast<uInt>(slice);
        do {
            m_stream->next_out = out;
            m_stream->avail_out = sizeof(out);
            const int rc = inflate(m_stream, Z_NO_FLUSH);
            // Z_BUF_ERROR is let through: inflate can go on once the next call brings more input.
            if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
                inflateEnd(m_stream);
                m_ready = false;
                m_failed = true;
                return kBasErrorInvalidData;
            }
            // m_ready stays set after a normal end, so the destructor releases the state.
            if (rc == Z_STREAM_END)
                m_streamEnd = true;
            const size_t produced = sizeof(out) - m_stream->avail_out;
            if (produced && m_next) {
                const unsigned r = m_next->consume(out, produced);
                if (r) {
                    inflateEnd(m_stream);
                    m_ready = false;
                    m_failed = true;
                    return r;
                }
            }
        } while (m_stream->avail_out == 0 && !m_streamEnd);
        in += slice;
        length -= slice;
    }
    return 0;
}

unsigned CFileAPI::CUnzipDataCallback::finish()
{
    if (!m_streamEnd)
        return kBasErrorInvalidData; // the data stopped before the end of the stream
    return m_next ? m_next->finish() : 0;
}

unsigned CFileAPI::CUncryptDataCallback::consume(const void* data, size_t length)
{
    if (!data && length == 0) // the source gave up
        return m_next ? m_next->consume(nullptr, 0) : 0;
    // Skipping can span calls: with m_skip 10, a block of 4 leaves 6, and a block of 8 then passes
    // on its last 2 bytes. A block of exactly m_skip bytes is swallowed whole, so it causes no
    // empty call downstream.
    if (m_skip > 0 && length <= m_skip) {
        m_skip -= length;
        return 0;
    }
    const size_t skip = m_skip;
    m_skip = 0;
    if (!m_next)
        return 0;
    return m_next->consume(static_cast<const char*>(data) + skip, length - skip);
}
