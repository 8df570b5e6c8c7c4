// Any text parses to an object or throws CJsonException; nothing else escapes.
#include "basic/json.h"
#include "basic/strings.h"

#include <cstdint>
#include <memory>
#include <string>

namespace {

void walk(CJsonValue* v, int budget)
{
    if (!v || budget <= 0)
        return;
    try {
        switch (v->getType()) {
        case CJsonValue::Object:
            for (auto& m : v->getObject()->members)
                walk(m.value, budget - 1);
            break;
        case CJsonValue::Array:
            for (CJsonValue* item : v->getArray())
                walk(item, budget - 1);
            break;
        default: v->getString(); break; // throws for all but strings
        }
    } catch (const CJsonException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::wstring text = basUtf8ToWide(std::string(reinterpret_cast<const char*>(data), size));
    try {
        std::unique_ptr<CJsonObject> o(basParseJson(text));
        for (auto& m : o->members)
            walk(m.value, 1000);
    } catch (const CJsonException&) {
    }
    return 0;
}
