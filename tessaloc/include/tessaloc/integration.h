#pragma once
// The integration command loop: match and fingerprint-status requests of another program, one
// per line on standard input, each answered on standard output without a line end.
#include <tessaloc/fingerprint.h>

#include <QMap>
#include <QString>

#include <iosfwd>
#include <memory>

typedef QMap<QString, std::shared_ptr<CFingerprint>> CFingerprintCache;

// The longest request line served, without its line end: a path is at most 4,096 bytes, so this
// is ample. A longer line is read to its end without being kept and is answered by
// answerOverlongIntegrationRequest.
constexpr int MaxIntegrationRequestBytes = 64 * 1024;

// Serves standard input and output; returns 0 on "quitTessaloc", at the end of the input, on a
// request to end (while a platform::TerminationRequests object holds the signals) and when the
// output is closed.
int runIntegrationMode(CFingerprintCache& cache);
// The same over the given streams.
int runIntegrationMode(CFingerprintCache& cache, std::istream& input, std::ostream& output);

// The fingerprint of a path as written in the request, loaded once; null when it cannot be
// loaded (and stays null for the rest of the run).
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
