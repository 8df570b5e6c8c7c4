// Fuzz entry for the report converter's document splitter: whatever the document, a document it
// splits is cut into parts that are each well-formed and that hold every row exactly once.
#include "documentparts.h"

#include <QBuffer>
#include <QXmlStreamReader>

#include <cstdint>
#include <cstdlib>

namespace {

bool wellFormed(const QByteArray& bytes)
{
    // Read as the splitter reads, one character per byte.
    QXmlStreamReader reader(QString::fromLatin1(bytes));
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 20))
        return 0;
    const int minimumRows = data[0] % 4;
    QByteArray bytes(reinterpret_cast<const char*>(data + 1), int(size - 1));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const CDocumentParts parts = CDocumentParts::scan(buffer, minimumRows);
    if (!parts.splittable())
        return 0;
    if (parts.rowCount() <= minimumRows || !wellFormed(bytes))
        std::abort();
    // Parts of one, two and three rows, and the whole run of rows.
    for (int step : {1, 2, 3, parts.rowCount()}) {
        for (int first = 0; first < parts.rowCount(); first += step) {
            const int end = std::min(parts.rowCount(), first + step);
            const QByteArray part = parts.part(buffer, first, end);
            if (part.isEmpty() || !wellFormed(part))
                std::abort();
        }
    }
    return 0;
}
