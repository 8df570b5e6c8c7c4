/*
 * Reads, writes and deletes values under the product's registry key, returning 0 or an error code.
 * Fixed-size reads go through readExact, which fills the caller's buffer only when the stored size
 * matches exactly. Strings are stored as UTF-16 and converted to and from wide text here. A null
 * name is passed on as an empty one throughout.
 */
#include "basic/registry_values.h"

#include "basic/environment.h"
#include "basic/error_codes.h"
#include "basic/log.h"
#include "platform/text.h"

#include <cstring>
#include <vector>

namespace {

int readExact(RegRoot root, const wchar_t* name, void* buffer, uint32_t size)
{
    std::vector<uint8_t> data;
    // The stored type is not asked for, so size is the only check made on the value.
    if (int err = platform::regReadValue(root, basGetProductKeyPath(), name ? name : L"", nullptr, data))
        return err;
    // Too large and too small give different errors: for a 4-byte read, 8 stored bytes give
    // kBasErrorMoreData and 2 give kBasErrorInvalidData.
    if (data.size() > size)
        return kBasErrorMoreData;
    if (data.size() < size)
        return kBasErrorInvalidData;
    // With size 0 the buffer may be null, and memcpy must not be given a null pointer.
    if (size)
        std::memcpy(buffer, data.data(), size);
    return 0;
}

} // namespace

int basRegReadBinary(RegRoot root, const wchar_t* name, void* buffer, uint32_t size)
{
    // The key is tried first, so a key that cannot be opened is logged and its error wins over a
    // bad buffer argument.
    int open = platform::regOpenKey(root, basGetProductKeyPath());
    if (open != 0) {
        basLog(LogLevelDebug, "Unable to obtain registry key, error 0x%08X", static_cast<unsigned>(open));
        return open;
    }
    if (!buffer && size)
        return kBasErrorInvalidParameter;
    return readExact(root, name, buffer, size);
}

int basRegReadDword(RegRoot root, const wchar_t* name, uint32_t* out)
{
    if (!out)
        return kBasErrorInvalidParameter;
    return readExact(root, name, out, sizeof *out);
}

int basRegReadString(RegRoot root, const wchar_t* name, wchar_t* buffer, uint32_t capacity)
{
    if (!buffer || capacity == 0)
        return kBasErrorInvalidParameter;
    std::vector<uint8_t> data;
    if (int err = platform::regReadValue(root, basGetProductKeyPath(), name ? name : L"", nullptr, data))
        return err;
    // An odd last byte is ignored. The copy goes through memcpy because the byte vector holds no
    // char16_t objects to read in place.
    std::u16string units(data.size() / 2, u'\0');
    if (!units.empty())
        std::memcpy(units.data(), data.data(), units.size() * 2);
    while (!units.empty() && units.back() == u'\0')
        units.pop_back();
    // The text and its terminator must fit; it is never cut short silently.
    if (units.size() + 1 > capacity)
        return kBasErrorMoreData;
    std::wstring text = platform::fromUtf16(units);
    std::wmemcpy(buffer, text.c_str(), text.size());
    buffer[text.size()] = L'\0';
    return 0;
}

int basRegWriteBinary(RegRoot root, const wchar_t* name, const void* data, uint32_t size)
{
    return platform::regSetValue(root, basGetProductKeyPath(), name ? name : L"", platform::RegBinary, data, size);
}

int basRegWriteDword(RegRoot root, const wchar_t* name, uint32_t value)
{
    return platform::regSetValue(root, basGetProductKeyPath(), name ? name : L"", platform::RegDword, &value,
                                 sizeof value);
}

int basRegWriteString(RegRoot root, const wchar_t* name, const std::wstring& text)
{
    std::u16string units = platform::toUtf16(text);
    // The size is in bytes and leaves out a terminator, which basRegReadString does not need,
    // since it strips trailing zeros and adds its own.
    return platform::regSetValue(root, basGetProductKeyPath(), name ? name : L"", platform::RegString, units.data(),
                                 units.size() * 2);
}

int basRegDeleteValue(RegRoot root, const wchar_t* name)
{
    // Checking the key first separates a key that cannot be opened, which is logged, from a
    // failure to delete the value.
    int open = platform::regOpenKey(root, basGetProductKeyPath());
    if (open != 0) {
        basLog(LogLevelDebug, "Unable to open Fenwold! registry key, error 0x%08X", static_cast<unsigned>(open));
        return open;
    }
    return platform::regDeleteValue(root, basGetProductKeyPath(), name ? name : L"");
}
