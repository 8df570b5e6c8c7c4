#pragma once

#include <cctype>
#include <string>

namespace testnames {

// What a case reads as in test names: its letters and digits, every other run of characters one
// '_'.
inline std::string readableName(const std::string& text)
{
    std::string name;
    for (const char ch : text) {
        if (std::isalnum(static_cast<unsigned char>(ch)))
            name += ch;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name.empty() ? std::string("empty") : name;
}

} // namespace testnames
