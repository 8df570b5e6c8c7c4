/*
 * Turns a sensor_fingerprint_s into an enciphered binary record and back. Saving sizes the record,
 * writes its fields in a fixed order, enciphers the bytes and puts them into a malloc block that
 * release_fingerprint frees. Loading deciphers, parses with a bounds check on each field, then
 * tests the values themselves. Files are read and written whole, writing through a temporary file
 * and a rename. The remaining code derives a file name, a colour preview and a JSON description
 * from a record, and the exports check their arguments before calling these parts.
 */
#include "fingerprint_record.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "engine_log.h"
#include "image_input.h"
#include "json_result.h"
#include "matching.h"
#include "platform/paths.h"
#include "platform/text.h"

static_assert(sizeof(float) == 4, "records hold 4-byte floats");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are little-endian; matrix data is copied as one block");

namespace {

const unsigned char PASS_PHRASE[16] = {'q', 'u', 'a', 'r', 't', 'z', 'l', 'e', 'm', 'o', 'n', 'b',
    'i', 'r', 'c', 'h'};
// The passphrase, this count, the digest and the cipher together fix the key and IV. Changing any
// of them makes records already stored undecipherable.
constexpr int KEY_ROUNDS = 5;
constexpr size_t BLOCK = 16;

// ---- plain record --------------------------------------------------------------------------

// a + b, false on overflow.
bool add_size(size_t& total, size_t more)
{
    // Subtracting from the maximum tests for overflow without causing it; total keeps its value on
    // failure.
    if (more > SIZE_MAX - total)
        return false;
    total += more;
    return true;
}

// Copies fields in memory byte order and moves on. It has no bounds check: the buffer must be
// sized by fingerprint_plain_size, and the fields written must be just those counted there.
class Writer {
public:
    explicit Writer(unsigned char* out) : p_(out) {}
    void u64(uint64_t v) { raw(&v, 8); }
    void i64(int64_t v) { raw(&v, 8); }
    void i32(int32_t v) { raw(&v, 4); }
    void f32(float v) { raw(&v, 4); }
    void raw(const void* data, size_t n)
    {
        // An empty vector may give a null pointer, which memcpy must not get even for 0 bytes.
        if (n)
            std::memcpy(p_, data, n);
        p_ += n;
    }

private:
    unsigned char* p_;
};

// Reads fields front to back; every read first checks that the bytes are there.
class Reader {
public:
    Reader(const unsigned char* data, size_t size) : p_(data), left_(size) {}
    size_t left() const { return left_; }
    bool raw(void* out, size_t n)
    {
        // A refused read changes neither the output nor the position.
        if (n > left_)
            return false;
        if (n)
            std::memcpy(out, p_, n);
        p_ += n;
        left_ -= n;
        return true;
    }
    bool u64(uint64_t& v) { return raw(&v, 8); }
    bool i64(int64_t& v) { return raw(&v, 8); }
    bool i32(int32_t& v) { return raw(&v, 4); }
    // A byte string: its length is compared with what remains before anything is allocated.
    bool bytes(std::string& s)
    {
        uint64_t n = 0;
        if (!u64(n) || n > left_)
            return false;
        s.assign(reinterpret_cast<const char*>(p_), static_cast<size_t>(n));
        p_ += n;
        left_ -= n;
        return true;
    }
    bool utf16(std::wstring& s)
    {
        uint64_t units = 0;
        // Dividing what remains avoids the overflow that doubling a huge count could cause: with 9
        // bytes left, at most 4 units pass.
        if (!u64(units) || units > left_ / 2)
            return false;
        std::u16string text(static_cast<size_t>(units), u'\0');
        if (!raw(text.data(), text.size() * 2))
            return false;
        s = platform::fromUtf16(text);
        return true;
    }
    bool floats(std::vector<float>& v)
    {
        uint64_t n = 0;
        // The same test for 4-byte floats, made before resize so a damaged count cannot ask for a
        // huge allocation.
        if (!u64(n) || n > left_ / 4)
            return false;
        v.resize(static_cast<size_t>(n));
        return raw(v.data(), v.size() * 4);
    }

private:
    const unsigned char* p_;
    size_t left_;
};

// The matrix as stored: its data must be one continuous block of floats.
bool storable_matrix(const cv::Mat& m)
{
    if (m.empty())
        return true;
    return m.depth() == CV_32F && m.dims == 2 && m.isContinuous();
}

// ---- cipher ----------------------------------------------------------------------------------

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Runs the whole input through the cipher in one update and the final (padding) step.
int run_cipher(bool encrypt, const unsigned char* in, size_t length, std::vector<unsigned char>* out)
{
    out->clear();
    // The EVP calls take and return int lengths, so the input and the padding added to it must fit
    // one.
    if (length > size_t(INT_MAX) - 2 * BLOCK || (length > 0 && in == nullptr))
        return -1;
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return -1;
    const EVP_CIPHER* cipher = EVP_aes_128_cbc();
    unsigned char key[EVP_MAX_KEY_LENGTH] = {};
    unsigned char iv[EVP_MAX_IV_LENGTH] = {};
    // No salt is passed, so each call derives the same key and IV, and the record needs to carry
    // neither.
    const int key_length = EVP_BytesToKey(cipher, EVP_sha256(), nullptr, PASS_PHRASE,
        sizeof(PASS_PHRASE), KEY_ROUNDS, key, iv);
    if (key_length != 16)
        return -1;
    const int enc = encrypt ? 1 : 0;
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, enc) != 1
        || EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, enc) != 1)
        return -1;
    // One spare block either way: encryption adds up to a block of padding, and a decrypt
    // update may hold back and then release a whole block.
    std::vector<unsigned char> buffer(length + BLOCK);
    int produced = 0;
    int last = 0;
    // 20 bytes encrypt to 16 from the update and 16 from the final step, 32 in all. Decrypting
    // those gives 16 and then 4. When deciphering, the final step also checks the padding and
    // fails if it or the total length is wrong.
    if (EVP_CipherUpdate(ctx.get(), buffer.data(), &produced, in, static_cast<int>(length)) != 1
        || EVP_CipherFinal_ex(ctx.get(), buffer.data() + produced, &last) != 1)
        return -1;
    buffer.resize(static_cast<size_t>(produced) + static_cast<size_t>(last));
    *out = std::move(buffer);
    return 0;
}

bool unsafe_file_name_char(wchar_t c)
{
    return c < 0x20 || c == 0x7F || c == L'/' || c == L'\\' || c == L':' || c == L'*' || c == L'?'
        || c == L'"' || c == L'<' || c == L'>' || c == L'|';
}

} // namespace

// ---- plain record ----------------------------------------------------------------------------

size_t fingerprint_plain_size(const sensor_fingerprint_s& r)
{
    // 0 means the record cannot be stored; a valid size is at least 80.
    if (!storable_matrix(r.fingerprint))
        return 0;
    // Fixed part, 80 bytes: the counts of make and model, width and height, the counts of
    // orientation, paths, nmse and variance, then rows, columns and channels at 8 bytes each.
    size_t total = 8 + 8 + 4 + 4 + 8 + 8 + 8 + 8 + 24;
    bool ok = add_size(total, r.make.size()) && add_size(total, r.model.size())
        && add_size(total, r.orientation.size());
    for (const std::wstring& path : r.reference_images) {
        const size_t units = platform::toUtf16(path).size();
        // An 8-byte count and 2 bytes per UTF-16 unit: a path of 10 units adds 28 bytes. Once ok
        // is false the later additions are skipped.
        ok = ok && units <= SIZE_MAX / 2 && add_size(total, 8) && add_size(total, 2 * units);
    }
    ok = ok && r.nmse.size() <= SIZE_MAX / 4 && add_size(total, 4 * r.nmse.size());
    ok = ok && r.variance.size() <= SIZE_MAX / 4 && add_size(total, 4 * r.variance.size());
    ok = ok && add_size(total, r.fingerprint.total() * r.fingerprint.elemSize());
    // The enciphered form adds a block and must still fit the boundary's int32 size.
    if (!ok || total > size_t(INT32_MAX) - BLOCK)
        return 0;
    return total;
}

bool serialize_fingerprint(const sensor_fingerprint_s& r, std::vector<unsigned char>* plain)
{
    const size_t size = fingerprint_plain_size(r);
    if (size == 0)
        return false;
    plain->assign(size, 0);
    Writer w(plain->data());
    // This order is the record format. deserialize_fingerprint reads the same sequence and
    // fingerprint_plain_size counts it, so a new field has to be added in all three.
    w.u64(r.make.size());
    w.raw(r.make.data(), r.make.size());
    w.u64(r.model.size());
    w.raw(r.model.data(), r.model.size());
    w.i32(r.width);
    w.i32(r.height);
    w.u64(r.orientation.size());
    w.raw(r.orientation.data(), r.orientation.size());
    w.u64(r.reference_images.size());
    for (const std::wstring& path : r.reference_images) {
        const std::u16string units = platform::toUtf16(path);
        w.u64(units.size());
        w.raw(units.data(), units.size() * 2);
    }
    w.u64(r.nmse.size());
    w.raw(r.nmse.data(), r.nmse.size() * 4);
    w.u64(r.variance.size());
    w.raw(r.variance.data(), r.variance.size() * 4);
    const cv::Mat& m = r.fingerprint;
    w.i64(m.rows);
    w.i64(m.cols);
    // deserialize_fingerprint accepts 1 or 3 channels, so an empty matrix is recorded as having 1.
    w.i64(m.empty() ? 1 : m.channels());
    if (!m.empty())
        w.raw(m.data, m.total() * m.elemSize());
    return true;
}

quorvex_error_code deserialize_fingerprint(sensor_fingerprint_s* out, const unsigned char* data,
    size_t size)
{
    *out = sensor_fingerprint_s();
    if (data == nullptr && size != 0)
        return QUORVEX_ENCRYPTION_ERROR;
    // Filled apart from out, which receives the record only when each field was read; on failure
    // out stays empty.
    sensor_fingerprint_s r;
    Reader in(data, size);
    uint64_t paths = 0;
    if (!in.bytes(r.make) || !in.bytes(r.model) || !in.i32(r.width) || !in.i32(r.height)
        || !in.bytes(r.orientation) || !in.u64(paths))
        return QUORVEX_ENCRYPTION_ERROR;
    // Each path takes at least its 8-byte count.
    if (paths > in.left() / 8)
        return QUORVEX_ENCRYPTION_ERROR;
    r.reference_images.resize(static_cast<size_t>(paths));
    for (std::wstring& path : r.reference_images)
        if (!in.utf16(path))
            return QUORVEX_ENCRYPTION_ERROR;
    int64_t rows = 0;
    int64_t cols = 0;
    int64_t channels = 0;
    if (!in.floats(r.nmse) || !in.floats(r.variance) || !in.i64(rows) || !in.i64(cols)
        || !in.i64(channels))
        return QUORVEX_ENCRYPTION_ERROR;
    // Rows and columns must fit the int that cv::Mat takes; a negative value would turn into a
    // huge one in the unsigned comparisons below.
    if (rows < 0 || cols < 0 || rows > INT_MAX || cols > INT_MAX || (channels != 1 && channels != 3))
        return QUORVEX_ENCRYPTION_ERROR;
    // Compare counts with what remains by division, so no product can overflow.
    const uint64_t floats_left = in.left() / 4;
    // With 1,000 floats left and 100 rows, at most 10 columns pass. With 10 columns cells is
    // 1,000, and the next test then allows 1 channel but not 3.
    if (rows != 0 && static_cast<uint64_t>(cols) > floats_left / static_cast<uint64_t>(rows))
        return QUORVEX_ENCRYPTION_ERROR;
    const uint64_t cells = static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols);
    if (cells != 0 && static_cast<uint64_t>(channels) > floats_left / cells)
        return QUORVEX_ENCRYPTION_ERROR;
    if (cells != 0) {
        r.fingerprint.create(static_cast<int>(rows), static_cast<int>(cols),
            CV_32FC(static_cast<int>(channels)));
        if (!in.raw(r.fingerprint.data, r.fingerprint.total() * r.fingerprint.elemSize()))
            return QUORVEX_ENCRYPTION_ERROR;
    }
    *out = std::move(r);
    return QUORVEX_OK;
}

quorvex_error_code check_fingerprint_record(const sensor_fingerprint_s& r)
{
    const cv::Mat& m = r.fingerprint;
    // Parsing accepts any dimensions that fit the bytes; here only a square single-channel crop of
    // the fixed size passes.
    if (m.rows != SENSOR_CROP_SIZE || m.cols != SENSOR_CROP_SIZE || m.type() != CV_32FC1)
        return QUORVEX_ENCRYPTION_ERROR;
    // The product is taken in 64 bits: 50,000 by 50,000 is 2,500,000,000, beyond an int.
    if (r.width < SENSOR_CROP_SIZE || r.height < SENSOR_CROP_SIZE || r.width > MAX_RECORD_SIDE
        || r.height > MAX_RECORD_SIDE
        || static_cast<long long>(r.width) * r.height > MAX_RECORD_PIXELS)
        return QUORVEX_ENCRYPTION_ERROR;
    // One figure of each kind per reference photo.
    if (r.nmse.size() != r.variance.size() || r.nmse.size() != r.reference_images.size())
        return QUORVEX_ENCRYPTION_ERROR;
    // A damaged record deciphers into garbage floats; an infinity or NaN among them would carry
    // through every correlation. The matrix is continuous: checked as one block.
    const auto finite = [](const float* v, size_t n) {
        return std::all_of(v, v + n, [](float x) { return std::isfinite(x); });
    };
    // Empty figure lists pass, as all_of is true for no elements. Continuity is tested before the
    // matrix is read as one block.
    if (!finite(r.nmse.data(), r.nmse.size()) || !finite(r.variance.data(), r.variance.size())
        || !m.isContinuous() || !finite(m.ptr<float>(0), m.total()))
        return QUORVEX_ENCRYPTION_ERROR;
    return QUORVEX_OK;
}

// ---- cipher ----------------------------------------------------------------------------------

int encrypt_record(const unsigned char* in, size_t length, std::vector<unsigned char>* out)
{
    // 0 on success, -1 on failure with out left empty; the same holds for decrypt_record.
    return run_cipher(true, in, length, out);
}

int decrypt_record(const unsigned char* in, size_t length, std::vector<unsigned char>* out)
{
    return run_cipher(false, in, length, out);
}

quorvex_error_code load_fingerprint_record(const unsigned char* data, size_t size,
    sensor_fingerprint_s* out)
{
    std::vector<unsigned char> plain;
    // out is not touched on this path, unlike the later failures, which empty it.
    if (decrypt_record(data, size, &plain) != 0)
        return QUORVEX_ENCRYPTION_ERROR;
    quorvex_error_code code = deserialize_fingerprint(out, plain.data(), plain.size());
    if (code == QUORVEX_OK)
        code = check_fingerprint_record(*out);
    // The record may be fully parsed and still fail the check, so what was loaded is dropped.
    if (code != QUORVEX_OK)
        *out = sensor_fingerprint_s();
    return code;
}

quorvex_error_code save_fingerprint_struct(const sensor_fingerprint_s& record,
    fingerprint_binary_s* out)
{
    std::vector<unsigned char> plain;
    std::vector<unsigned char> enciphered;
    unsigned char* bytes = nullptr;
    // Any failing step leaves bytes null and ends in the one error path below. malloc matches the
    // free in release_fingerprint.
    if (serialize_fingerprint(record, &plain) && encrypt_record(plain.data(), plain.size(), &enciphered) == 0
        && enciphered.size() <= size_t(INT32_MAX))
        bytes = static_cast<unsigned char*>(std::malloc(enciphered.size()));
    if (bytes == nullptr) {
        QUORVEX_LOG(ERROR) << "save_fingerprint_struct -  QUORVEX_ENCRYPTION_ERROR";
        return QUORVEX_ENCRYPTION_ERROR;
    }
    std::memcpy(bytes, enciphered.data(), enciphered.size());
    // out is written only on success. A block it already pointed to is not freed, so it must not
    // own one.
    out->data = bytes;
    out->size = static_cast<int32_t>(enciphered.size());
    return QUORVEX_OK;
}

// ---- files -----------------------------------------------------------------------------------

quorvex_error_code read_whole_file(const std::wstring& path, std::vector<unsigned char>* out)
{
    out->clear();
    if (path.empty())
        return QUORVEX_FILE_WRITE_ERROR;
    // Non-blocking, so that a named pipe handed in as a record cannot hold the call open.
    const int fd = ::open(platform::nativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return QUORVEX_FILE_WRITE_ERROR;
    struct stat st = {};
    quorvex_error_code code = QUORVEX_FILE_WRITE_ERROR;
    // Sized and refused before a byte is read: only regular files of a plausible record size.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0
        && static_cast<unsigned long long>(st.st_size) <= MAX_RECORD_FILE_BYTES) {
        out->resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < out->size()) {
            // A read may deliver less than asked, so it repeats until the size seen by fstat is
            // reached. An interrupted call is retried; 0 means the file became shorter and counts
            // as failure.
            const ssize_t n = ::read(fd, out->data() + done, out->size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        if (done == out->size())
            code = QUORVEX_OK;
        else
            out->clear();
    }
    ::close(fd);
    return code;
}

quorvex_error_code write_whole_file(const std::wstring& path, const unsigned char* data, size_t size)
{
    if (path.empty() || (data == nullptr && size != 0))
        return QUORVEX_FILE_WRITE_ERROR;
    const std::string target = platform::nativePath(path);
    // Process id, thread hash and a running counter keep concurrent writers to the same target on
    // separate temporary files. The name extends the target's, so both lie in one directory and
    // rename can replace the target in one step.
    static std::atomic<unsigned> counter{0};
    const std::string temp = target + ".tmp" + std::to_string(::getpid()) + "_"
        + std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()) % 1000000) + "_"
        + std::to_string(counter++);
    // O_EXCL makes the open fail instead of reusing a file of that name.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return QUORVEX_FILE_WRITE_ERROR;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    // Flushed before the rename, so that the target name does not come to stand for data still
    // unwritten.
    const bool written = done == size && ::fsync(fd) == 0;
    // Closed after a failed write too, and its result counts, since a write error can surface
    // here.
    const bool closed = ::close(fd) == 0;
    // Until the rename succeeds the old target is unchanged; on failure the temporary file is
    // removed.
    if (!written || !closed || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return QUORVEX_FILE_WRITE_ERROR;
    }
    return QUORVEX_OK;
}

quorvex_error_code read_fingerprint_from_file(sensor_fingerprint_s* out, const std::wstring& path)
{
    *out = sensor_fingerprint_s();
    std::vector<unsigned char> bytes;
    if (read_whole_file(path, &bytes) != QUORVEX_OK) {
        QUORVEX_LOG(ERROR) << "read_fingerprint_from_file -  QUORVEX_FILE_WRITE_ERROR";
        return QUORVEX_FILE_WRITE_ERROR;
    }
    const quorvex_error_code code = load_fingerprint_record(bytes.data(), bytes.size(), out);
    if (code == QUORVEX_ENCRYPTION_ERROR)
        QUORVEX_LOG(ERROR) << "read_fingerprint_from_file -  QUORVEX_ENCRYPTION_ERROR";
    return code;
}

// ---- helpers around a record -----------------------------------------------------------------

std::wstring widen_latin1(const std::string& bytes)
{
    std::wstring wide(bytes.size(), L'\0');
    // The cast to unsigned char keeps bytes from 128 up positive: E9 becomes 233, not a negative
    // number.
    for (size_t i = 0; i < bytes.size(); ++i)
        wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]));
    return wide;
}

std::wstring make_fingerprint_file_name(const sensor_fingerprint_s& r)
{
    // Takes a copy to change in place. Make "AB", model "C/1" and 4000 by 3000 give
    // AB_C_1_4000_3000.cfp.
    auto safe = [](std::wstring text) {
        std::replace_if(text.begin(), text.end(), unsafe_file_name_char, L'_');
        return text;
    };
    return safe(widen_latin1(r.make)) + L"_" + safe(widen_latin1(r.model)) + L"_"
        + std::to_wstring(r.width) + L"_" + std::to_wstring(r.height) + L".cfp";
}

bool same_camera(const sensor_fingerprint_s& a, const sensor_fingerprint_s& b)
{
    // An exact comparison, so case and trailing spaces count; two photos with empty fields match.
    return a.make == b.make && a.model == b.model;
}

// Gives equal values the same pseudo-random colour: the value is scaled to a seed, from which
// three bytes are drawn. With lo -1 and hi 1, the value 0 gives the seed 32500.
void value_to_colour(float value, float lo, float hi, unsigned char colour[3])
{
    // A generator of the call's own, so previews made on several threads stay independent.
    const float position = 65000.0f * (value - lo) / (hi - lo);
    // Stays 0 for NaN and for positions outside both ranges, where the conversion would be
    // undefined. A value of -2 between -1 and 1 gives -32500, which wraps to 4294934796.
    unsigned int seed = 0;
    if (position >= 0.0f && position < 4294967296.0f)
        seed = static_cast<unsigned int>(position);
    else if (position < 0.0f && position > -2147483648.0f)
        seed = static_cast<unsigned int>(static_cast<int>(position));
    // Each draw moves the seed on. Times 255 and cut to a byte, a draw of 1 gives 255 and 2 gives
    // 254.
    for (int i = 0; i < 3; ++i)
        colour[i] = static_cast<unsigned char>((static_cast<unsigned>(rand_r(&seed)) * 255u) & 0xFFu);
}

quorvex_error_code write_fingerprint_preview(const sensor_fingerprint_s& record,
    const std::wstring& path)
{
    if (record.fingerprint.empty() || record.fingerprint.type() != CV_32FC1)
        return QUORVEX_FILE_ERROR;
    cv::Rect roi;
    get_central_roi(record.fingerprint, roi, SENSOR_CROP_SIZE, SENSOR_CROP_SIZE);
    const cv::Mat region = record.fingerprint(roi);
    cv::Mat preview(region.size(), CV_8UC3);
    for (int y = 0; y < region.rows; ++y) {
        const float* in = region.ptr<float>(y);
        cv::Vec3b* out = preview.ptr<cv::Vec3b>(y);
        for (int x = 0; x < region.cols; ++x) {
            unsigned char c[3];
            value_to_colour(in[x], -1.0f, 1.0f, c);
            // OpenCV keeps pixels in blue, green, red order, so the triple is reversed.
            out[x] = cv::Vec3b(c[2], c[1], c[0]);
        }
    }
    return w_write_image(path.c_str(), preview, 800);
}

std::wstring fingerprint_metadata_json(const sensor_fingerprint_s& r)
{
    json_tree root;
    root.put(L"make", widen_latin1(r.make));
    root.put(L"model", widen_latin1(r.model));
    root.put(L"width", json_number(static_cast<long long>(r.width)));
    root.put(L"height", json_number(static_cast<long long>(r.height)));
    root.put(L"orientation", widen_latin1(r.orientation));
    json_tree paths;
    for (const std::wstring& path : r.reference_images)
        paths.push_back(std::make_pair(std::wstring(), json_tree(path)));
    root.add_child(L"reference_images", paths);
    auto values = [](const std::vector<float>& list) {
        json_tree array;
        for (float v : list)
            array.push_back(std::make_pair(std::wstring(), json_tree(json_number(v))));
        return array;
    };
    root.add_child(L"nmse", values(r.nmse));
    root.add_child(L"variance", values(r.variance));
    return write_json_text(root);
}

// ---- exports ---------------------------------------------------------------------------------

quorvex_error_code save_fingerprint_to_disk(const fingerprint_binary_s* fingerprint,
    const wchar_t* path)
{
    return guarded_export("save_fingerprint_to_disk", QUORVEX_FILE_WRITE_ERROR, nullptr, [&] {
        // A negative size would become a huge size_t; null data is accepted only with size 0.
        if (fingerprint == nullptr || path == nullptr || fingerprint->size < 0
            || (fingerprint->data == nullptr && fingerprint->size != 0))
            return QUORVEX_FILE_WRITE_ERROR;
        return write_whole_file(path, fingerprint->data, static_cast<size_t>(fingerprint->size));
    });
}

quorvex_error_code release_fingerprint(fingerprint_binary_s* fingerprint)
{
    // The block must come from malloc, as save_fingerprint_struct provides it. Both fields are
    // reset, so a second call on the same struct does nothing.
    if (fingerprint != nullptr && fingerprint->data != nullptr) {
        std::free(fingerprint->data);
        fingerprint->data = nullptr;
        fingerprint->size = 0;
    }
    return QUORVEX_OK;
}

namespace {

// The property block of an enciphered record, as the engine's JSON text.
quorvex_error_code metadata_of_record(const unsigned char* data, size_t size, wchar_t** result_json)
{
    sensor_fingerprint_s record;
    quorvex_error_code code = load_fingerprint_record(data, size, &record);
    // A matrix that matching cannot correlate with (constant, or finite values whose energy
    // overflows) makes every match report 740: the record is of no use, and said so here already.
    if (code == QUORVEX_OK && centre_pattern(record.fingerprint).energy <= 0.0)
        code = QUORVEX_ENCRYPTION_ERROR;
    if (code != QUORVEX_OK) {
        QUORVEX_LOG(ERROR) << "get_metadata_sensor_fingerprint -  QUORVEX_ENCRYPTION_ERROR";
        return code;
    }
    // A null result_json also leaves text null and so returns the memory error.
    wchar_t* text = result_json ? allocate_out_text(fingerprint_metadata_json(record)) : nullptr;
    if (text == nullptr)
        return QUORVEX_MEMORY_ERROR;
    *result_json = text;
    return QUORVEX_OK;
}

} // namespace

quorvex_error_code get_metadata_sensor_fingerprint(const wchar_t* fingerprint_path,
    wchar_t** result_json)
{
    return guarded_export("get_metadata_sensor_fingerprint", QUORVEX_GENERAL_ERROR, nullptr, [&] {
        std::vector<unsigned char> bytes;
        // A null path, an unreadable file and one of refused size give the same code; a file that
        // was read but does not load gives the encryption error instead.
        if (fingerprint_path == nullptr || read_whole_file(fingerprint_path, &bytes) != QUORVEX_OK) {
            QUORVEX_LOG(ERROR) << "get_metadata_sensor_fingerprint -  QUORVEX_FILE_WRITE_ERROR";
            return QUORVEX_FILE_WRITE_ERROR;
        }
        return metadata_of_record(bytes.data(), bytes.size(), result_json);
    });
}

quorvex_error_code get_metadata_sensor_fingerprint(const fingerprint_binary_s* fingerprint,
    wchar_t** result_json)
{
    return guarded_export("get_metadata_sensor_fingerprint", QUORVEX_GENERAL_ERROR, nullptr, [&] {
        // The block is read in place and stays the caller's. A malformed struct gets the code of a
        // record that does not load.
        if (fingerprint == nullptr || fingerprint->size < 0
            || (fingerprint->data == nullptr && fingerprint->size != 0))
            return QUORVEX_ENCRYPTION_ERROR;
        return metadata_of_record(fingerprint->data, static_cast<size_t>(fingerprint->size), result_json);
    });
}
