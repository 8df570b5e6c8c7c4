/*
 * Runs an external converter program that turns an HTML file into a PDF. runConverter() puts the
 * header, footer and stylesheet texts into temporary files, builds the command line, starts the
 * process and leaves it to watch(). That loop polls for output, for a cancel and, through
 * CProcessMonitor and /proc, for a process that has stopped using the processor. Output goes line
 * by line through onReadyRead() to handleLine(), which turns it into progress or log entries.
 * m_process and m_killedOnCancel connect these methods during a run, and the setters must be
 * called before it.
 */
#include <qutils/htmltopdftask.h>

#include <qutils/appinfo.h>
#include <qutils/debuglog.h>
#include <qutils/filenames.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>
#include <QTextStream>
#include <QUrl>

#include <chrono>
#include <memory>

#include <unistd.h>

namespace qutils {

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kPollMs = 100;          // how soon a cancel or output is noticed
constexpr int kSampleMs = 1000;       // processor sampling period of the idle watchdog
// Share of all processors' time below which a sample counts as idle. With 100 ticks a second and 8
// processors a single tick in a one-second sample gives 0.01 / 8 = 0.00125, so in practice one
// tick is enough to count as work.
constexpr double kIdleShare = 1e-7;

// A steady clock, so setting the system time cannot distort a sample; the unit matches what
// processTimes() returns.
uint64_t monotonicTicks100ns()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100);
}

QByteArray readProcFile(qint64 pid, const char* name)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// Writes `text` in UTF-8 into `file` and closes it; false when it cannot.
bool writeTemporary(QTemporaryFile& file, const QString& text)
{
    if (!file.open())
        return false;
    const QByteArray bytes = text.toUtf8();
    // The flush belongs to the check: write() may only fill the buffer, and a full disk would show
    // up first here.
    const bool ok = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    return ok;
}

} // namespace

CProcessMonitor::CProcessMonitor(qint64 pid) : m_pid(pid)
{
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    m_processors = n > 0 ? static_cast<unsigned>(n) : 1u;
    // A first reading, so that the first cpuUsage() call covers the time since construction.
    m_previousTime = monotonicTicks100ns();
    processTimes(pid, m_previousKernel, m_previousUser);
}

bool CProcessMonitor::processTimes(qint64 pid, uint64_t& kernel, uint64_t& user)
{
    kernel = user = 0;
    const QByteArray stat = readProcFile(pid, "stat");
    // The command name may hold spaces and parentheses: the fields start after the last ")".
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return false;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    // After ")": state is field 3 of the record, utime 14 and stime 15.
    if (fields.size() < 13)
        return false;
    bool okUser = false, okKernel = false;
    // Index 0 holds field 3, so field n sits at n - 3: 14 at 11 and 15 at 12.
    const uint64_t utime = fields.at(11).toULongLong(&okUser);
    const uint64_t stime = fields.at(12).toULongLong(&okKernel);
    if (!okUser || !okKernel)
        return false;
    const long hz = ::sysconf(_SC_CLK_TCK);
    // Units of 100 ns in one clock tick: at 100 ticks a second 10000000 / 100 = 100000, which is
    // also the fallback.
    const uint64_t per = hz > 0 ? 10000000ull / static_cast<uint64_t>(hz) : 100000ull;
    user = utime * per;
    kernel = stime * per;
    return true;
}

// Share of the whole machine used since the previous call, between 0 and 1; the call moves the
// starting point, so two callers would shorten each other's period. One core fully busy out of
// four gives 0.25.
double CProcessMonitor::cpuUsage()
{
    const uint64_t now = monotonicTicks100ns();
    uint64_t kernel = 0, user = 0;
    processTimes(m_pid, kernel, user);
    const double used = static_cast<double>((kernel + user) - (m_previousKernel + m_previousUser));
    const double elapsed = static_cast<double>(now - m_previousTime);
    m_previousTime = now;
    m_previousKernel = kernel;
    m_previousUser = user;
    if (elapsed <= 0)
        return 0.0;
    const double share = used / elapsed / m_processors;
    if (share >= 1.0)
        return 1.0;
    return share > 0.0 ? share : 0.0;
}

// Both values or none: when either line is missing, as for a process that has ended but is not yet
// reaped, both outputs are 0 and the result is false.
bool CProcessMonitor::memoryUsage(uint64_t& workingSet, uint64_t& peakWorkingSet) const
{
    workingSet = peakWorkingSet = 0;
    const QByteArray status = readProcFile(m_pid, "status");
    bool haveRss = false, havePeak = false;
    for (const QByteArray& line : status.split('\n')) {
        auto kib = [&](const char* key, uint64_t& out, bool& have) {
            if (!line.startsWith(key))
                return;
            const QList<QByteArray> parts = line.mid(int(qstrlen(key))).simplified().split(' ');
            bool ok = false;
            const uint64_t v = parts.value(0).toULongLong(&ok);
            if (ok) {
                out = v * 1024;
                have = true;
            }
        };
        kib("VmRSS:", workingSet, haveRss);
        kib("VmHWM:", peakWorkingSet, havePeak);
    }
    if (!haveRss || !havePeak) {
        workingSet = peakWorkingSet = 0;
        return false;
    }
    return true;
}

std::shared_ptr<CHtmlToPdfTask> CHtmlToPdfTask::create(const QFileInfo& source, const QFileInfo& target)
{
    return std::shared_ptr<CHtmlToPdfTask>(new CHtmlToPdfTask(source, target), CLaterDeleter<CTask>());
}

CHtmlToPdfTask::CHtmlToPdfTask(const QFileInfo& source, const QFileInfo& target) : m_source(source), m_target(target) {}

CHtmlToPdfTask::~CHtmlToPdfTask() = default;

// Index 0 is left, 1 centre and 2 right; another index changes no text.
void CHtmlToPdfTask::setFooterText(int index, const QString& text)
{
    switch (index) {
    case 0: m_footerLeft = text; break;
    case 1: m_footerCenter = text; break;
    case 2: m_footerRight = text; break;
    default: QUTILS_EMPTY_LINE(); break;
    }
}

void CHtmlToPdfTask::setHeaderText(int index, const QString& text)
{
    switch (index) {
    case 0: m_headerLeft = text; break;
    case 1: m_headerCenter = text; break;
    case 2: m_headerRight = text; break;
    default: QUTILS_EMPTY_LINE(); break;
    }
}

void CHtmlToPdfTask::setHeaderHtml(const QString& html) { m_headerHtml = html; }
void CHtmlToPdfTask::setFooterHtml(const QString& html) { m_footerHtml = html; }
void CHtmlToPdfTask::setCoverPage(const QString& localPath) { m_coverPage = localPath; }
void CHtmlToPdfTask::setTocStylesheet(const QString& xsl) { m_tocStylesheet = xsl; }

QString CHtmlToPdfTask::converterPath() const
{
    // An override is final: when it is unusable the call throws rather than trying the other two
    // places.
    QString path = m_converterOverride;
    if (path.isEmpty()) {
        path = CAppInfo::instance()->programFolder() + QStringLiteral("HtmlToPdf");
        if (!QFileInfo(path).isFile())
            path = QCoreApplication::applicationDirPath() + QStringLiteral("/HtmlToPdf");
    }
    const QFileInfo info(path);
    if (!info.isFile() || !info.isExecutable()) {
        QUTILS_EMPTY_LINE();
        // The report asks the user to reinstall for this code.
        QUTILS_THROW(QStringLiteral("Missing application files"), CException::CannotStart);
    }
    return path;
}

// Options for empty settings are left out together with their values, so the empty file name of an
// unwritten temporary file is never passed on.
QStringList CHtmlToPdfTask::converterArguments(const QString& headerFile, const QString& footerFile,
                                               const QString& tocFile) const
{
    QStringList args;
    auto addText = [&](const char* option, const QString& text) {
        if (!text.isEmpty())
            args << QLatin1String(option) << text;
    };
    // Escapes that keep every byte of a name (QUrl::fromLocalFile would re-encode those that are
    // not UTF-8), of the path made absolute without cleaning: "link/../x" is not "x".
    auto encoded = [](const QString& file) {
        return QString::fromLatin1(fileUrl(absolutePathAsWritten(file)).toEncoded(QUrl::FullyEncoded));
    };
    addText("--header-text-left", m_headerLeft);
    addText("--header-text-center", m_headerCenter);
    addText("--header-text-right", m_headerRight);
    if (!m_headerHtml.isEmpty())
        args << QStringLiteral("--header-text-html") << encoded(headerFile);
    addText("--footer-text-left", m_footerLeft);
    addText("--footer-text-center", m_footerCenter);
    addText("--footer-text-right", m_footerRight);
    if (!m_footerHtml.isEmpty())
        args << QStringLiteral("--footer-text-html") << encoded(footerFile);
    if (!m_coverPage.isEmpty())
        args << QStringLiteral("--cover-url") << encoded(m_coverPage);
    if (!m_tocStylesheet.isEmpty())
        args << QStringLiteral("--toc-xsl") << tocFile;
    args << QStringLiteral("--javascript-delay") << QStringLiteral("0");
    args << QStringLiteral("-o") << encoded(m_target.filePath());
    args << encoded(m_source.filePath());
    return args;
}

// Tells listeners of the failure and rethrows, so the caller still gets the original exception,
// cancels included.
void CHtmlToPdfTask::run()
{
    try {
        runConverter();
    } catch (...) {
        emit taskFailed();
        throw;
    }
}

void CHtmlToPdfTask::runConverter()
{
    emit progressRange(0, m_coverPage.isEmpty() ? 500 : 600);
    const QString program = converterPath();

    const QString temp = QDir::tempPath();
    // These three stay in scope until the converter has ended, because their destructors delete
    // the files it reads.
    QTemporaryFile headerFile(temp + QStringLiteral("/CorvaneHeaderXXXXXX.html"));
    QTemporaryFile footerFile(temp + QStringLiteral("/CorvaneFooterXXXXXX.html"));
    QTemporaryFile tocFile(temp + QStringLiteral("/CorvaneTocXXXXXX.xsl"));
    if ((!m_headerHtml.isEmpty() && !writeTemporary(headerFile, m_headerHtml))
        || (!m_footerHtml.isEmpty() && !writeTemporary(footerFile, m_footerHtml))
        || (!m_tocStylesheet.isEmpty() && !writeTemporary(tocFile, m_tocStylesheet)))
        QUTILS_THROW(QStringLiteral("Cannot store pdf"), CException::CannotStore);
    const QStringList args = converterArguments(headerFile.fileName(), footerFile.fileName(), tocFile.fileName());

    // A cancel that came before the converter runs is honoured here; later ones by watch().
    if (isCancelled())
        QUTILS_THROW(QStringLiteral("User abort"), CException::Cancelled);

    std::unique_ptr<QProcess> process(new QProcess);
    process->setProcessChannelMode(QProcess::MergedChannels);
    m_process = process.get();
    m_killedOnCancel = false;
    // Declared after the process, so it is destroyed first: m_process is null again before the
    // QProcess goes, also when an exception leaves the method.
    struct Reset {
        QProcess*& p;
        ~Reset() { p = nullptr; }
    } reset{m_process};

    process->start(program, args, QIODevice::ReadWrite);
    if (!process->waitForStarted(kStartTimeoutMs))
        QUTILS_THROW(QStringLiteral("Unable to start pdf converting process"), CException::CannotStart);
    watch(*process);
    onReadyRead(); // whatever came with the end

    // Tested before the exit code, since a killed converter would otherwise be reported as a
    // general failure.
    if (m_killedOnCancel)
        QUTILS_THROW(QStringLiteral("User abort"), CException::Cancelled);
    const int code = process->exitCode();
    const bool crashed = process->exitStatus() != QProcess::NormalExit;
    if (!crashed && code == 0)
        return;
    // A process ended by a signal reports the signal number as its code: only a real exit
    // with 2 means the target could not be written.
    if (!crashed && code == 2)
        QUTILS_THROW(QStringLiteral("Cannot store pdf"), CException::CannotStore);
    QUTILS_THROW(QStringLiteral("Unknown converting error, exit code: %1, exit status %2").arg(code).arg(crashed ? 1 : 0),
                 CException::GeneralFailure);
}

// Returns when the converter has ended by itself or was killed for a cancel, and throws after
// killing an idle one. The waitFor calls drive the process, so no event loop is needed.
void CHtmlToPdfTask::watch(QProcess& process)
{
    CProcessMonitor monitor(process.processId());
    QElapsedTimer idle;
    idle.start();
    QElapsedTimer sample;
    sample.start();
    while (process.state() != QProcess::NotRunning) {
        if (isCancelled()) {
            m_killedOnCancel = true;
            process.kill();
            process.waitForFinished(kStartTimeoutMs);
            return;
        }
        // Comes back early when output arrives, otherwise after about 100 ms, which bounds the
        // delay of the cancel check above.
        if (process.waitForReadyRead(kPollMs))
            onReadyRead();
        if (process.state() == QProcess::NotRunning)
            break;
        if (sample.elapsed() < kSampleMs)
            continue;
        sample.restart();
        uint64_t rss = 0, peak = 0;
        if (!monitor.memoryUsage(rss, peak))
            QUTILS_EMPTY_LINE();
        // Processor time alone restarts the idle clock; output does not.
        if (monitor.cpuUsage() >= kIdleShare) {
            idle.restart();
        } else if (idle.elapsed() / 1000 > m_idleLimitSeconds) {
            // The division drops the fraction: with a limit of 60, 60999 ms still gives 60 and is
            // let pass, and the kill comes from 61000 ms on.
            process.kill();
            process.waitForFinished(kStartTimeoutMs);
            QUTILS_THROW(QStringLiteral("Pdf converter stopped working"), CException::GeneralFailure);
        }
    }
    // Output that arrived with the end is still buffered.
    process.waitForFinished(kStartTimeoutMs);
}

void CHtmlToPdfTask::onCancel()
{
    // The watch loop sees the cancel flag within one poll and stops the converter on the thread
    // that owns it.
}

void CHtmlToPdfTask::onReadyRead()
{
    if (!m_process)
        return;
    // While the converter runs, an unfinished line stays buffered: "%4" followed later by "2" and
    // a newline is handled once, as "%42". After the end, a last line without a newline is taken
    // too.
    while (m_process->canReadLine() || (m_process->state() == QProcess::NotRunning && m_process->bytesAvailable() > 0)) {
        const QByteArray raw = m_process->readLine();
        QString line = QString::fromLocal8Bit(raw);
        while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        handleLine(line);
    }
}

// "%42" and "%42%" both give position 42, and text that is not a number gives 0. Lines that do not
// start with a percent sign are logged.
void CHtmlToPdfTask::handleLine(const QString& line)
{
    if (line.startsWith(QLatin1Char('%'))) {
        QString digits = line;
        digits.remove(QLatin1Char('%'));
        emit progressPos(digits.toInt());
        return;
    }
    QUTILS_LOG(LevelInfo) << line;
}

} // namespace qutils
