// Any byte string, whole or split in two pieces, parses or fails cleanly; a parsed tree walks,
// serialises and reads back.
#include "basic/xml_tree.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        CXmlTree tree;
        if (tree.parse(data, static_cast<uint32_t>(size)) == 0 && tree.root()) {
            std::string out;
            tree.toString(out);
            CXmlTree again;
            if (again.parse(out.data(), static_cast<uint32_t>(out.size())) != 0)
                std::abort(); // what the writer wrote must read back
            (void)CXmlTag::text(CXmlTag::findChild(tree.root(), L"PROGRAM"));
        }
    }
    {
        CXmlTree tree;
        const size_t half = size / 2;
        tree.parse(data, static_cast<uint32_t>(half), false);
        tree.parse(data + half, static_cast<uint32_t>(size - half), false);
        tree.finishParse();
    }
    return 0;
}
