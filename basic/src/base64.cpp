/*
 * Converts bytes to and from Base64 text with the usual + and / alphabet. Encoding pads the last
 * group with '=', while decoding runs through one shared helper that stops at the first '=' and
 * skips characters outside the alphabet, such as line breaks. The decoders therefore report no
 * error for malformed text.
 */
#include "basic/base64.h"

#include <cstdint>

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void decodeInto(std::string& out, const char* text, size_t length)
{
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < length; ++i) {
        int v = basBase64CharValue(text[i]);
        if (v == -1)
            break;
        if (v < 0)
            continue;
        // Old bits are not cleared from acc: bits counts the low ones still to be written, and the
        // mask below cuts off the rest. "TWFu" has the values 19, 22, 5 and 46 and gives the bytes
        // 4D 61 6E.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
}
} // namespace

int basBase64CharValue(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    if (c == '=')
        return -1;
    return -2;
}

void basBase64Encode(std::string& out, const void* data, size_t length)
{
    const auto* p = static_cast<const unsigned char*>(data);
    out.resize((length + 2) / 3 * 4);
    size_t o = 0;
    for (size_t i = 0; i < length; i += 3) {
        uint32_t n = static_cast<uint32_t>(p[i]) << 16;
        if (i + 1 < length)
            n |= static_cast<uint32_t>(p[i + 1]) << 8;
        if (i + 2 < length)
            n |= p[i + 2];
        out[o++] = kAlphabet[(n >> 18) & 63];
        out[o++] = kAlphabet[(n >> 12) & 63];
        out[o++] = i + 1 < length ? kAlphabet[(n >> 6) & 63] : '=';
        out[o++] = i + 2 < length ? kAlphabet[n & 63] : '=';
    }
}

void basBase64Decode(std::string& text)
{
    std::string out;
    decodeInto(out, text.data(), text.size());
    text.swap(out);
}

void basBase64DecodeBuffer(std::string& out, const char* text, size_t length)
{
    out.clear();
    if (text)
        decodeInto(out, text, length);
}
