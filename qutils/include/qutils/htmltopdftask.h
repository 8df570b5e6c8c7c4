#pragma once
// A task that turns one HTML file into a PDF file with the converter program installed beside
// the host program, reporting the converter's progress and stopping a converter that hangs.
#include <qutils/task.h>

#include <QFileInfo>
#include <QString>

#include <cstdint>
#include <memory>

class QProcess;

namespace qutils {

// Processor and memory use of a running process, from /proc.
class CProcessMonitor
{
public:
    explicit CProcessMonitor(qint64 pid);

    // Share of all processors used since the previous call (or construction), in [0, 1].
    double cpuUsage();
    // Resident and peak resident set in bytes; false (and 0, 0) when the process is gone.
    bool memoryUsage(uint64_t& workingSet, uint64_t& peakWorkingSet) const;

    // The process's user + system time in 100-ns units; false when it cannot be read.
    static bool processTimes(qint64 pid, uint64_t& kernel, uint64_t& user);

private:
    uint64_t m_previousTime = 0;   // 100-ns units of a monotonic clock
    uint64_t m_previousKernel = 0;
    uint64_t m_previousUser = 0;
    unsigned m_processors = 1;
    qint64 m_pid = 0;
};

class CHtmlToPdfTask : public CTask
{
    Q_OBJECT
public:
    static constexpr int kDefaultIdleLimitSeconds = 300;

    static std::shared_ptr<CHtmlToPdfTask> create(const QFileInfo& source, const QFileInfo& target);
    CHtmlToPdfTask(const QFileInfo& source, const QFileInfo& target);
    ~CHtmlToPdfTask() override;

    // 0 left, 1 centre, 2 right; another index is noted in the debug log and ignored.
    void setFooterText(int index, const QString& text);
    void setHeaderText(int index, const QString& text);
    void setHeaderHtml(const QString& html);
    void setFooterHtml(const QString& html);
    void setCoverPage(const QString& localPath);
    void setTocStylesheet(const QString& xsl);

    // The converter beside the program, else beside the running executable; throws
    // "Missing application files" (573) when there is none. An override replaces both places.
    QString converterPath() const;
    void setConverterPath(const QString& path) { m_converterOverride = path; }
    // A converter that uses no processor time for more than this many seconds is stopped.
    void setIdleLimitSeconds(int seconds) { m_idleLimitSeconds = seconds; }

    // The arguments run() passes to the converter (temporary files for HTML header, footer and
    // stylesheet must be given by the caller of this helper).
    QStringList converterArguments(const QString& headerFile, const QString& footerFile, const QString& tocFile) const;

signals:
    void taskFailed();

protected:
    void run() override;
    void onCancel() override;

private slots:
    void onReadyRead();

private:
    void runConverter();
    void watch(QProcess& process);
    void handleLine(const QString& line);

    QString m_headerLeft, m_headerCenter, m_headerRight, m_headerHtml;
    QString m_footerLeft, m_footerCenter, m_footerRight, m_footerHtml;
    QString m_coverPage;
    QString m_tocStylesheet;
    QFileInfo m_source;
    QFileInfo m_target;
    QString m_converterOverride;
    int m_idleLimitSeconds = kDefaultIdleLimitSeconds;

    // The running converter: used only by the thread inside run(); other threads ask for a
    // stop through the cancel flag, which the watch loop polls.
    QProcess* m_process = nullptr;
    bool m_killedOnCancel = false;
};

} // namespace qutils
