#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding).
#include <cstddef>
#include <string>

void basBase64Encode(std::string& out, const void* data, size_t length);
// Decodes in place: characters outside the alphabet are skipped, decoding stops at the first "=".
void basBase64Decode(std::string& text);
void basBase64DecodeBuffer(std::string& out, const char* text, size_t length);
// The character's 6-bit value, -1 for "=", -2 for a character outside the alphabet.
int basBase64CharValue(char c);
