#pragma once
// The application's fingerprint: the engine's enciphered record, held as an opaque copy, and the
// fingerprint's properties. The only code of the program that calls the engine.
#include <tessaloc/infotype.h>

#include <qutils/resultcodes.h>
#include <qutils/tessalocapi.h>

#include <quorvex/quorvex.h>

#include <QByteArray>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <QSize>

#include <atomic>
#include <memory>

namespace qutils {
class CInputFile;
}

class CFingerprint
{
public:
    typedef qutils::CTessalocAPI::SAnalysisResult SAnalysisResult;
    // The engine's progress report while a fingerprint is built: percent, NMSE, variance.
    typedef quorvex_build_progress BuildProgress;

    static constexpr qint64 FileFormat = 2;
    // The property block's member holding the SHA-256 of the whole file as written, its own 64
    // lower-case hex digits taken as '0's: one flipped bit anywhere breaks it. Readers that know
    // only the nine properties pass over it.
    static const char FileDigestKey[];
    // The member of files written before the file digest, holding the SHA-256 of the record
    // alone; such files, and older ones with no digest at all, load as they did.
    static const char RecordDigestKey[];

    // Copies the properties and the record's bytes.
    CFingerprint(const FingerprintProperties& properties, const QByteArray& record);
    virtual ~CFingerprint();
    CFingerprint(const CFingerprint&) = delete;
    CFingerprint& operator=(const CFingerprint&) = delete;

    FingerprintProperties properties() const;
    // Not for a fingerprint that is being matched: callers load their own object to edit it.
    void setProperty(InfoType type, const QVariant& value);
    // {the object's own buffer, size}; the bytes stay owned by the object.
    fingerprint_binary_s binary() const { return m_binary; }

    // The bytes the engine's match of the photo at `path` against a fingerprint of this landscape
    // size holds at its peak, judged by the engine (quorvex_match_memory) from what the photo's
    // header claims (qutils::readPictureClaim). An invalid size stands for the photo's own, as
    // when the engine learns from it. 0 for no plain file (the engine reads nothing), -1 when no
    // decoder can read the header, CDecodeCost::Uncountable when the claim is beyond counting.
    static qint64 matchCost(const QString& path, const QSize& fingerprintSize);

    // Tests one photo. With skipOtherCameras set, a photo whose EXIF make or model differs from
    // the fingerprint's is refused with InconsistentMetadata without asking the engine. The
    // engine's match of the photo (matchCost) first takes its share of the
    // process's picture budget, waiting for room, or until it can run alone when it exceeds the
    // budget; a photo whose match exceeds even what may run alone is refused with
    // LargeResolution unread, one whose header no decoder can read with BrokenImage. Invalid
    // when `abort` (if given) was set while it waited. The photo is the file the kernel opens
    // under its path as written, whichever step reads it. Safe to call on one object from
    // several threads; never throws.
    virtual SAnalysisResult match(const QFileInfo& photo, bool skipOtherCameras,
                                  const std::atomic<bool>* abort = nullptr) const;

    // Learns a fingerprint from reference photos and writes its file. Runs on the calling
    // thread; the engine calls progress from inside. A reference photo that a match would refuse
    // as too large is refused alike (LargeResolution) before the engine starts; while it learns,
    // the largest photo's share of the picture budget is held. A failure is also written to the
    // debug log, one line with the destination and why. Never throws.
    static Error create(const QFileInfoList& photos, const QFileInfo& destination, BuildProgress progress);
    // The properties of a fresh engine record, read in memory; at least LensInfo. When the record
    // cannot be read or gives no photo size, error (if given) says so and the properties are not
    // fit to be saved.
    static FingerprintProperties readEngineMetadata(const fingerprint_binary_s& record, const QString& lensInfo,
                                                    QString* error = nullptr);
    // The path handed to the engine for a photo.
    static QString toEnginePath(const QString& path);
    // Hands the engine's log lines to the debug log, at the debug log's level: what its decoders
    // say of a photo names the photo. The program calls it once, when its log file is set.
    static void routeEngineLog();
    // sensors[0].images[0] of the engine's match answer; empty when any step is missing.
    static QJsonObject parseMatchImage(const wchar_t* json);
    // sensors[0].images[0].result of the engine's match answer; empty when any step is missing.
    static QJsonObject parseMatchResult(const wchar_t* json);
    // The application's result code of an engine status.
    static Error toResultCode(int status);

    // The fingerprint file. load sets code to one of Success, CannotOpenFingerprint,
    // FingerprintFileBroken, FingerprintUnsupportedVersion and returns null unless Success; a
    // failure is also written to the debug log, one line with the file and why. A file is broken
    // when its property block is not an object with the nine properties and at most one digest
    // (any other member breaks it), when it does not match the digest it carries, when the
    // engine cannot take the record or finds it of another photo size or camera make or model
    // than the block says, or when only its format number keeps its own digest from holding.
    // The file is the one the kernel opens under the path as written (QFileInfo::filePath), never
    // a form of it cleaned as text: "link/../x.fnp" is the x.fnp beside the link's target, and
    // "x.fnp/." names nothing.
    static std::shared_ptr<CFingerprint> load(const QFileInfo& file, Error& code);
    // The same from a file already opened; path names it in the log.
    static std::shared_ptr<CFingerprint> load(const qutils::CInputFile& file, const QString& path, Error& code);
    // Replaces the destination atomically; false (and the old file untouched) when any step of
    // the write fails, with why in *error when given.
    static bool save(FingerprintProperties properties, const QFileInfo& destination, const fingerprint_binary_s& record,
                     QString* error = nullptr);
    // The nine properties; save adds the file digest.
    static QJsonDocument propertiesToJson(const FingerprintProperties& properties);
    static FingerprintProperties propertiesFromJson(const QJsonObject& object);

private:
    fingerprint_binary_s m_binary;
    FingerprintProperties m_properties;
};

typedef std::shared_ptr<CFingerprint> CFingerprintPtr;
