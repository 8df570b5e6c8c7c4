#pragma once
// Symbolic names of data-source identifiers for logs and diagnostics: capabilities, source
// classes, and parameters and properties. The upper 16 bits of a source class, parameter or
// property are the low 16 bits of its capability; for source classes bits 14 and 15 select the
// storage (0x4000 second SIM card, 0x8000 device memory, 0xC000 SIM card).
#include <cstdint>
#include <string>

// The fixed name, or null.
const char* basCapabilityName(uint32_t id);
const char* basSourceClassName(uint32_t id);
const char* basParameterName(uint32_t id);

// The name, a generated name, or "0x%08X" of the identifier; an identifier without a name is logged.
std::string basCapabilityText(uint32_t id);
std::string basSourceClassText(uint32_t id);
std::string basParameterText(const unsigned* id);
