#pragma once
// The integration command loop: match and fingerprint-status requests of another program, one
// per line on standard input, each answered on standard output without a line end.
#include <tessaloc/filestamp.h>
#include <tessaloc/fingerprint.h>

#include <QCache>
#include <QString>

#include <iosfwd>
#include <memory>
#include <utility>

// A loaded fingerprint (null when it failed to load) and the stamp of the file it was read from,
// taken before reading.
struct SCachedFingerprint
{
    // From a pointer to any kind of fingerprint: tests put scripted ones in for paths with no file.
    template <typename Fingerprint = CFingerprint>
    SCachedFingerprint(std::shared_ptr<Fingerprint> loaded = nullptr, const SFileStamp& before = SFileStamp(),
                       bool trusted = true)
        : fingerprint(std::move(loaded)), stamp(before), settled(trusted)
    {
    }
    std::shared_ptr<CFingerprint> fingerprint;
    SFileStamp stamp;
    bool settled; // the stamp was settled when taken: an equal stamp means the same bytes
};

// The fingerprints of match requests, under their paths exactly as written. An entry costs its
// record, its path and EntryOverheadBytes; beyond the bound (DefaultCapacityBytes unless set with
// setMaxCost) the least recently used entries are dropped, so that a client asking about
// thousands of files does not grow the process without end.
class CFingerprintCache : public QCache<QString, SCachedFingerprint>
{
public:
    // About 80 fingerprints (0.8 MB each).
    static constexpr int DefaultCapacityBytes = 64 << 20;
    // What an entry costs beside its record and path: its fingerprint's properties and the
    // cache's own bookkeeping.
    static constexpr int EntryOverheadBytes = 1024;

    CFingerprintCache() : QCache(DefaultCapacityBytes) {}
    // Stores a copy of the entry under the path as the most recently used, in place of one there.
    // An entry that costs more than the whole bound is not kept.
    void store(const QString& path, const SCachedFingerprint& entry);

private:
    static int cost(const QString& path, const SCachedFingerprint& entry);
};

// The longest request line served, without its line end: a path is at most 4,096 bytes, so this
// is ample. A longer line is read to its end without being kept and is answered by
// answerOverlongIntegrationRequest.
constexpr int MaxIntegrationRequestBytes = 64 * 1024;

// How long an answer that is being written when a request to end comes may wait for the client
// to take it; a second request gives it up at once.
constexpr int IntegrationAnswerGraceMs = 2000;

// Serves standard input and output; returns 0 on "quitTessaloc", at the end of the input, when
// the output is closed, and on a request to end (while a platform::TerminationRequests object
// holds the signals). A request to end ends it at once, except that an answer already being
// written gets IntegrationAnswerGraceMs to go out; nothing is begun after it. See the other
// overload for leftServing.
int runIntegrationMode(CFingerprintCache& cache, bool* leftServing = nullptr);
// The same over the given streams. Each request is served on a thread of the loop's own. When
// leftServing is given, a request to end that comes while a request is being served ends the
// loop without waiting for it and sets *leftServing: the request goes on on its thread, which
// still uses the cache and the engine, so the caller must end the process without destroying
// the cache or running static destructors. Without it the loop waits for the request to be
// served and drops its answer.
int runIntegrationMode(CFingerprintCache& cache, std::istream& input, std::ostream& output,
                       bool* leftServing = nullptr);

// The fingerprint of a path as written in the request; null when it cannot be loaded. The file
// is the one the kernel opens under those bytes. It is read again when that file is another one
// or has changed (or appeared, or gone) since it was read, and while it was written less than
// 3 s before it was read, so that a match answers from what the file holds now, as a status
// request does.
std::shared_ptr<CFingerprint> getCachedFingerprint(CFingerprintCache& cache, const QString& path);

// The answer to one request line (without its line end); an empty result means no answer.
// Sets quit for "quitTessaloc". A line holding a NUL byte cannot be a request: it is answered
// as an over-long one is, and never carried out. A match answer carries only the keys a match
// can have: success, fatal, brokenimage, notsupportedformat, smallresolution, largeresolution,
// cannotopenfingerprint; any other code out of the engine can only come from a damaged record
// and is answered as fingerprintfilebroken. Every fatal answer writes a line to the log.
QByteArray answerIntegrationRequest(CFingerprintCache& cache, const QByteArray& line, bool& quit);

// The answer to a request line longer than MaxIntegrationRequestBytes, given its head; the request
// itself is never carried out. A "match" answers 0, 0, 0 and the key of Error::Fatal, a
// "fingerprintStatus" the key of Error::Fatal; any other command, "quitTessaloc" included, gets no
// answer, as an unknown one does.
QByteArray answerOverlongIntegrationRequest(const QByteArray& head);
