#pragma once

#include <cstdlib>

// A text the engine hands out: calloc'ed, so freed with free; null is passed to free as it is.
struct SEngineText
{
    wchar_t* text = nullptr;
    ~SEngineText() { std::free(text); }
    SEngineText() = default;
    SEngineText(const SEngineText&) = delete;
    SEngineText& operator=(const SEngineText&) = delete;
};
