#include <qutils/scaledimage.h>

#include <qutils/debuglog.h>
#include <qutils/exception.h>
#include <qutils/exifmetadata.h>
#include <qutils/filenames.h>
#include <qutils/fileutils.h>
#include <qutils/inputfile.h>
#include <qutils/picturedecode.h>
#include <qutils/savefile.h>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

namespace qutils {

namespace {

constexpr int kScaleAboveWidth = 1120;

// Reads the photo's metadata; false (with the error logged) when that fails.
bool readMetadata(const QFileInfo& source, EXIFMetadataMap& properties)
{
    try {
        return CFileUtils::instance()->readExifMetadata(source, properties);
    } catch (const CException& e) {
        QUTILS_LOG(LevelError) << "Cannot process EXIF metadata from: " << source.filePath() << " Error: " << e.what();
    }
    return false;
}

// A byte copy, so an animation keeps its frames; in full or not at all.
bool copyGif(const QFileInfo& source, const QFileInfo& destination)
{
    try {
        QFile in(absolutePathAsWritten(source.filePath()));
        QSaveFile out(absolutePathAsWritten(destination.filePath()));
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
            return false;
        QByteArray block(1 << 16, Qt::Uninitialized);
        for (;;) {
            const qint64 read = in.read(block.data(), block.size());
            if (read < 0)
                return false;
            if (read == 0)
                break;
            if (out.write(block.constData(), read) != read)
                return false;
        }
        return commitWhole(out);
    } catch (...) {
        return false;
    }
}

} // namespace

bool saveScaledImage(const QFileInfo& source, const QFileInfo& destination, int width, int height, bool turnUpright)
{
    // The stored pixels: the orientation is applied below, only when asked.
    // The files the kernel opens under the paths; cleaned forms may name others. Read, not
    // mapped: none of the source's pages stay resident beside the pixels.
    CUnmappedFile input(absolutePathAsWritten(source.filePath()));
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input);
    reader.setAutoTransform(false);
    // The orientation the file records: a TIFF's tag as well as a JPEG's EXIF entry.
    const QImageIOHandler::Transformations recorded =
        turnUpright ? reader.transformation() : QImageIOHandler::Transformations(QImageIOHandler::TransformationNone);
    // What the decoder says about the file is written naming it.
    CHeldQtMessages messages;
    QImage image = reader.read();
    messages.keep(source.absoluteFilePath());
    if (image.isNull())
        return false;

    if (destination.suffix() == QLatin1String("gif"))
        return copyGif(source, destination);

    if (height == -1) {
        EXIFMetadataMap properties;
        bool scale = true;
        if (readMetadata(source, properties))
            scale = properties.value(EXIFMetadataProperty::Width).toInt() > kScaleAboveWidth;
        if (scale)
            image = image.scaledToWidth(width, Qt::SmoothTransformation);
    } else if (width == -1) {
        image = image.scaledToHeight(height, Qt::SmoothTransformation);
    } else {
        image = image.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    if (image.isNull())
        return false;

    image = uprightAsRecorded(image, recorded);
    if (image.isNull())
        return false;

    // Written through a temporary file, so a failed save leaves no partial picture behind.
    QSaveFile file(absolutePathAsWritten(destination.filePath()));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QImageWriter writer(&file, destination.suffix().toLatin1());
    if (!writer.write(image)) {
        file.cancelWriting();
        return false;
    }
    return commitWhole(file);
}

} // namespace qutils
