#pragma once
// The integration command loop: match and fingerprint-status requests of another program, one
// per line on standard input, each answered on standard output without a line end.
#include <tessaloc/fingerprint.h>

#include <QHash>
#include <QString>
#include <QStringList>

#include <iosfwd>
#include <list>
#include <memory>
#include <utility>

struct stat;

// Which file was opened, and in what state: a file changed in place or replaced under the path
// differs in one of these. All zero when there was no file.
struct SFileStamp
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    // Of a file's status (qutils::CInputFile::status); zero in, zero out.
    static SFileStamp of(const struct stat& status);
    // False while the file was modified so lately that a further write could leave every field
    // as it is: file times tick coarsely, by whole seconds on some file systems.
    bool settled() const;
    bool operator==(const SFileStamp& other) const;
    bool operator!=(const SFileStamp& other) const { return !(*this == other); }
};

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

// The fingerprints of match requests, under their paths exactly as written. Bounded: beyond
// capacityBytes (records, paths and a fixed share per entry) the least recently used entries
// are dropped, so that a client asking about thousands of files does not grow the process
// without end. The entry just stored always stays, whatever its size.
class CFingerprintCache
{
public:
    // About 80 fingerprints (0.8 MB each).
    static constexpr qint64 DefaultCapacityBytes = qint64(64) << 20;
    // What an entry costs beside its record and path: its fingerprint's properties and the
    // cache's own bookkeeping.
    static constexpr qint64 EntryOverheadBytes = 1024;

    explicit CFingerprintCache(qint64 capacityBytes = DefaultCapacityBytes);

    // The entry under the path, which becomes the most recently used; null when there is none.
    // Valid until the cache is next changed.
    const SCachedFingerprint* find(const QString& path);
    // Stores the entry under the path as the most recently used, in place of one there, then
    // drops the least recently used until the others fit.
    void insert(const QString& path, const SCachedFingerprint& entry);
    bool contains(const QString& path) const { return m_index.contains(path); }
    int size() const { return int(m_index.size()); }
    // What the entries held cost, and the bound.
    qint64 bytes() const { return m_bytes; }
    qint64 capacityBytes() const { return m_capacity; }
    // The paths held, the most recently used first.
    QStringList paths() const;

private:
    struct SEntry
    {
        QString path;
        SCachedFingerprint cached;
        qint64 bytes;
    };
    std::list<SEntry> m_order; // the most recently used first
    QHash<QString, std::list<SEntry>::iterator> m_index;
    qint64 m_capacity;
    qint64 m_bytes = 0;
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
