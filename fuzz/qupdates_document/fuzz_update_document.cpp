// Fuzz entry for the update document reader: any body is accepted with a usable record or
// refused with the record untouched, and never throws.
#include <qupdates/updateinfo.h>

#include <basic/file_utils.h>

#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 2 * static_cast<size_t>(qupdates::kMaxUpdateDocumentSize))
        return 0;
    // A deep copy of exactly the input's size, so that a read past the end is seen.
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<int>(size));
    qupdates::CUpdateInfo info;
    if (info.fromXml(body)) {
        if (info.size() <= 0)
            std::abort();
        // The version reads back from its own text.
        const std::wstring text = qupdates::versionToText(info.version().ms, info.version().ls);
        BasVersion again;
        if (!basParseVersion(&again, text.c_str()) || again.ms != info.version().ms || again.ls != info.version().ls)
            std::abort();
    } else {
        const qupdates::CUpdateInfo fresh;
        if (info.size() != fresh.size() || info.version().ms != fresh.version().ms
            || info.version().ls != fresh.version().ls || !info.url().empty())
            std::abort();
    }
    return 0;
}
