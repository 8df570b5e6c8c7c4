#include <tessaloc/integration.h>

#include <qutils/debuglog.h>
#include <qutils/exception.h>
#include <qutils/filenames.h>
#include <qutils/inputfile.h>

#include <platform/termination.h>

#include <QStringList>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <iostream>
#include <limits>
#include <locale>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

const char AnswerPrefix[] = "thisIsNotLibraryAnswer";

QByteArray keyOf(Error code)
{
    return code.key().toLatin1();
}

// As the C conversion %g writes it, whatever the process locale.
QByteArray number(double value)
{
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << value;
    return QByteArray::fromStdString(stream.str());
}

QByteArray answer(const QList<QByteArray>& fields)
{
    QByteArray text(AnswerPrefix);
    for (const QByteArray& field : fields)
        text += ';' + field;
    return text;
}

// False when the output can no longer be written: the client has gone.
bool send(std::ostream& output, const QByteArray& text)
{
    output.write(text.constData(), text.size());
    output.flush();
    return static_cast<bool>(output);
}

QByteArray commandOf(const QByteArray& line)
{
    const int end = line.indexOf(';');
    return end < 0 ? line : line.left(end);
}

enum class ERequestLine { Read, TooLong, End };

// One line without its line feed (a carriage return before it is left to the request). Only what
// a request can hold is kept: the rest of a longer line is read and dropped, so that memory stays
// flat whatever comes in, and line keeps its head.
ERequestLine readRequestLine(std::istream& input, QByteArray& line)
{
    typedef std::char_traits<char> Traits;
    line.clear();
    std::streambuf* buffer = input.rdbuf();
    if (buffer == nullptr || !input.good())
        return ERequestLine::End;
    for (;;) {
        const Traits::int_type c = buffer->sbumpc();
        if (Traits::eq_int_type(c, Traits::eof())) {
            input.setstate(std::ios::eofbit);
            if (line.isEmpty())
                return ERequestLine::End;
            break;
        }
        if (Traits::to_char_type(c) == '\n')
            break;
        line.append(Traits::to_char_type(c));
        // One byte beyond the limit: room for a carriage return before the line feed.
        if (line.size() > MaxIntegrationRequestBytes + 1) {
            input.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
            return ERequestLine::TooLong;
        }
    }
    const int length = line.size() - (line.endsWith('\r') ? 1 : 0);
    return length > MaxIntegrationRequestBytes ? ERequestLine::TooLong : ERequestLine::Read;
}

// The head of a line as the log shows it: printable, whatever bytes it holds.
QString loggedHead(const QByteArray& line)
{
    const QByteArray head = commandOf(line).left(32);
    QString text = qutils::fileNameFromBytes(head);
    text.replace(QChar(0), QStringLiteral("\\0"));
    return text;
}

// The codes a match answer may carry. The rest belong to learning and to the window; out of a
// match against a loaded record they mean that the record is not what it was when learned.
bool isMatchAnswerCode(Error code)
{
    switch (int(code)) {
    case Error::Success:
    case Error::Fatal:
    case Error::BrokenImage:
    case Error::NotSupportedFormat:
    case Error::SmallResolution:
    case Error::LargeResolution:
    case Error::CannotOpenFingerprint:
        return true;
    default:
        return false;
    }
}

} // namespace

QByteArray answerOverlongIntegrationRequest(const QByteArray& head)
{
    const QByteArray command = commandOf(head);
    if (command == "match")
        return answer({"0", "0", "0", keyOf(Error::Fatal)});
    if (command == "fingerprintStatus")
        return answer({keyOf(Error::Fatal)});
    return QByteArray();
}

int CFingerprintCache::cost(const QString& path, const SCachedFingerprint& entry)
{
    const qint64 record = entry.fingerprint ? qMax(0, entry.fingerprint->binary().size) : 0;
    const qint64 bytes = EntryOverheadBytes + qint64(path.size()) * qint64(sizeof(QChar)) + record;
    return int(qMin<qint64>(bytes, std::numeric_limits<int>::max()));
}

void CFingerprintCache::store(const QString& path, const SCachedFingerprint& entry)
{
    insert(path, new SCachedFingerprint(entry), cost(path, entry));
}

std::shared_ptr<CFingerprint> getCachedFingerprint(CFingerprintCache& cache, const QString& path)
{
    // The file the kernel opens under the path, stamped before it is read: the stamp describes
    // the bytes loaded, and a change while they are read shows at the next request.
    const qutils::CInputFile file(path);
    const SFileStamp now = SFileStamp::of(file.status());
    const SCachedFingerprint* cached = cache.object(path);
    if (cached && cached->settled && cached->stamp == now)
        return cached->fingerprint;
    Error code = Error::Success;
    std::shared_ptr<CFingerprint> fingerprint = CFingerprint::load(file, path, code);
    if (code != Error::Success)
        fingerprint.reset();
    cache.store(path, SCachedFingerprint(fingerprint, now, now.settled()));
    return fingerprint;
}

QByteArray answerIntegrationRequest(CFingerprintCache& cache, const QByteArray& line, bool& quit)
{
    quit = false;
    // The text would end at the NUL and a different request would be carried out.
    if (line.contains('\0')) {
        const QByteArray text = answerOverlongIntegrationRequest(line);
        QUTILS_LOG(qutils::LevelWarning) << "Request line holding a NUL byte skipped: " << loggedHead(line);
        if (!text.isEmpty())
            QUTILS_LOG(qutils::LevelError) << "Answered fatal: the request line holds a NUL byte";
        return text;
    }
    QByteArray request = line;
    if (request.endsWith('\r'))
        request.chop(1);
    // Split as bytes: a path names its file by its bytes, UTF-8 or not, and a decoding that
    // replaced the others would name a look-alike instead.
    const QList<QByteArray> parts = request.split(';');
    QStringList fields;
    for (const QByteArray& part : parts)
        fields.append(qutils::fileNameFromBytes(part));
    // Missing arguments read as empty texts.
    while (fields.size() < 3)
        fields.append(QString());
    const QByteArray& command = parts.at(0);

    if (command == "quitTessaloc") {
        quit = true;
        return QByteArray();
    }
    if (command == "match") {
        try {
            const std::shared_ptr<CFingerprint> fingerprint = getCachedFingerprint(cache, fields.at(1));
            if (!fingerprint)
                return answer({"0", "0", "0", keyOf(Error::CannotOpenFingerprint)});
            CFingerprint::SAnalysisResult result = fingerprint->match(QFileInfo(fields.at(2)), false);
            if (!isMatchAnswerCode(result.code)) {
                QUTILS_LOG(qutils::LevelError)
                    << QStringLiteral("Match of %1 against %2 gave \"%3\": the fingerprint file is broken")
                           .arg(fields.at(2), fields.at(1), result.code.key());
                result = CFingerprint::SAnalysisResult{false, 0, 0, Error::FingerprintFileBroken};
            } else if (result.code == Error::Fatal) {
                QUTILS_LOG(qutils::LevelError)
                    << QStringLiteral("Answered fatal: matching %1 against %2 failed in the engine (its lines above say more)")
                           .arg(fields.at(2), fields.at(1));
            }
            return answer({result.matched ? "1" : "0", number(result.probability), number(result.correlation),
                           keyOf(result.code)});
        } catch (...) {
            qutils::logCurrentException(__FILE__, __LINE__);
            QUTILS_LOG(qutils::LevelError) << "Answered fatal: matching " << fields.at(2) << " against " << fields.at(1)
                                           << " threw";
            return answer({"0", "0", "0", keyOf(Error::Fatal)});
        }
    }
    if (command == "fingerprintStatus") {
        Error code = Error::Success;
        try {
            CFingerprint::load(QFileInfo(fields.at(1)), code);
        } catch (...) {
            qutils::logCurrentException(__FILE__, __LINE__);
            QUTILS_LOG(qutils::LevelError) << "Answered fatal: loading " << fields.at(1) << " threw";
            code = Error::Fatal;
        }
        return answer({keyOf(code)});
    }
    return QByteArray();
}

namespace {

bool endRequested()
{
    return platform::terminationRequestCount() > 0;
}

// The answer to a line as read; never throws.
QByteArray serveRequest(CFingerprintCache& cache, const QByteArray& line, ERequestLine read, bool& quit)
{
    quit = false;
    try {
        if (read == ERequestLine::TooLong) {
            QUTILS_LOG(qutils::LevelWarning) << "Request line longer than " << MaxIntegrationRequestBytes
                                             << " bytes skipped: " << loggedHead(line);
            const QByteArray text = answerOverlongIntegrationRequest(line);
            if (!text.isEmpty())
                QUTILS_LOG(qutils::LevelError) << "Answered fatal: the request line is too long";
            return text;
        }
        return answerIntegrationRequest(cache, line, quit);
    } catch (...) {
        qutils::logCurrentException(__FILE__, __LINE__);
    }
    return QByteArray();
}

// Serves one request line at a time on a thread of its own, so that the loop's thread still
// sees a request to end while a fingerprint file is read or the engine matches, which cannot be
// stopped midway. The loop's thread never touches the cache while a line is being served.
class CRequestServer
{
public:
    explicit CRequestServer(CFingerprintCache& cache) : m_cache(cache), m_shared(std::make_shared<SShared>())
    {
        if (m_shared->done < 0)
            return;
        try {
            std::shared_ptr<SShared> shared = m_shared;
            m_thread = std::thread([shared, &cache] { serveLines(*shared, cache); });
        } catch (...) {
            qutils::logCurrentException(__FILE__, __LINE__);
        }
    }
    ~CRequestServer()
    {
        if (!m_thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            m_shared->stop = true;
        }
        m_shared->wake.notify_one();
        // A line left being served keeps the thread: the process ends without waiting for it.
        if (m_left)
            m_thread.detach();
        else
            m_thread.join();
    }
    CRequestServer(const CRequestServer&) = delete;
    CRequestServer& operator=(const CRequestServer&) = delete;

    // Serves the line and waits for its answer (empty: none). With mayLeave set, a request to end
    // that comes first ends the wait instead: the line is left being served, and false returned.
    // Without a thread of its own (none could be made) it serves on the calling thread.
    bool serve(const QByteArray& line, ERequestLine read, bool mayLeave, QByteArray& text, bool& quit)
    {
        if (!m_thread.joinable()) {
            text = serveRequest(m_cache, line, read, quit);
            return true;
        }
        {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            m_shared->line = line;
            m_shared->read = read;
            m_shared->pending = true;
        }
        m_shared->wake.notify_one();
        for (;;) {
            if (mayLeave) {
                if (!platform::waitUnlessEndRequested(m_shared->done, POLLIN) && endRequested()) {
                    m_left = true;
                    return false;
                }
            } else {
                struct pollfd served = {m_shared->done, POLLIN, 0};
                ::poll(&served, 1, -1);
            }
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            if (!m_shared->pending) {
                uint64_t count = 0;
                (void)!::read(m_shared->done, &count, sizeof(count));
                text = m_shared->text;
                quit = m_shared->quit;
                return true;
            }
        }
    }

private:
    struct SShared
    {
        SShared() : done(::eventfd(0, EFD_CLOEXEC)) {}
        ~SShared()
        {
            if (done >= 0)
                ::close(done);
        }
        std::mutex mutex;
        std::condition_variable wake;
        bool pending = false;
        bool stop = false;
        QByteArray line;
        ERequestLine read = ERequestLine::Read;
        QByteArray text;
        bool quit = false;
        const int done; // readable once a line has been served
    };

    static void serveLines(SShared& shared, CFingerprintCache& cache)
    {
        // Requests to end are the loop's: no call of the engine is interrupted by one.
        platform::leaveEndRequestsToOtherThreads();

        std::unique_lock<std::mutex> lock(shared.mutex);
        for (;;) {
            shared.wake.wait(lock, [&shared] { return shared.pending || shared.stop; });
            if (!shared.pending)
                return;
            const QByteArray line = shared.line;
            const ERequestLine read = shared.read;
            lock.unlock();
            bool quit = false;
            const QByteArray text = serveRequest(cache, line, read, quit);
            lock.lock();
            shared.text = text;
            shared.quit = quit;
            shared.pending = false;
            const uint64_t one = 1;
            (void)!::write(shared.done, &one, sizeof(one));
        }
    }

    CFingerprintCache& m_cache;
    std::shared_ptr<SShared> m_shared;
    std::thread m_thread;
    bool m_left = false;
};

} // namespace

int runIntegrationMode(CFingerprintCache& cache, std::istream& input, std::ostream& output, bool* leftServing)
{
    if (leftServing)
        *leftServing = false;
    // Nothing is begun once a request to end has come: not the greeting, not a request, not an
    // answer. Only an answer already being written is finished, as far as the output lets it.
    if (endRequested() || !send(output, answer({keyOf(Error::Success)})))
        return 0;
    CRequestServer server(cache);
    QByteArray line;
    for (;;) {
        // Lines read ahead wait in the input's buffer, where a request to end does not stop them.
        if (endRequested())
            return 0;
        const ERequestLine read = readRequestLine(input, line);
        if (read == ERequestLine::End || endRequested())
            return 0;
        bool quit = false;
        QByteArray text;
        if (!server.serve(line, read, leftServing != nullptr, text, quit)) {
            QUTILS_LOG(qutils::LevelInfo) << "Ending on a request to end; the request being served is left unanswered: "
                                          << loggedHead(line);
            *leftServing = true;
            return 0;
        }
        if (quit || endRequested())
            return 0;
        if (!text.isEmpty() && !send(output, text))
            return 0;
    }
    return 0;
}

int runIntegrationMode(CFingerprintCache& cache, bool* leftServing)
{
    // Buffered standard input: a byte at a time through stdio makes a long line slow to skip.
    // Nothing else in this mode reads standard input or writes standard output. A request to end
    // (Ctrl+C, kill, a logout) reads as the end of the input, so the program tidies up as there;
    // an answer that the client does not take keeps it no longer than IntegrationAnswerGraceMs.
    std::ios::sync_with_stdio(false);
    platform::TerminableInput standardInput(STDIN_FILENO);
    std::istream input(&standardInput);
    platform::TerminableOutput standardOutput(STDOUT_FILENO, IntegrationAnswerGraceMs);
    std::ostream output(&standardOutput);
    return runIntegrationMode(cache, input, output, leftServing);
}
