// pdf_visualiser <report.json> <output folder>: writes <output folder>/report.pdf.
// Exit codes: see ReportExit.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSaveFile>
#include <QTextStream>

#include "report.h"

int main(int argc, char** argv)
{
    // A batch program: it paints into a file and needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);

    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        err << "usage: pdf_visualiser <report.json> <output folder>\n";
        return ReportUsage;
    }
    QFile input(args.at(1));
    if (!input.open(QIODevice::ReadOnly)) {
        err << "cannot read " << args.at(1) << ": " << input.errorString() << "\n";
        return ReportUnreadable;
    }
    const QByteArray json = input.readAll();
    if (input.error() != QFileDevice::NoError) {
        err << "cannot read " << args.at(1) << ": " << input.errorString() << "\n";
        return ReportUnreadable;
    }

    QByteArray pdf;
    QString error;
    ReportExit code = ReportOk;
    if (!renderReport(json, pdf, error, code)) {
        err << error << "\n";
        return code;
    }

    // Written in full or not at all: flushed before the commit, which does not see a failure of
    // the last buffered write (a full disk).
    const QString target = QDir(args.at(2)).filePath(QStringLiteral("report.pdf"));
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(pdf) != pdf.size() || !out.flush() || !out.commit()) {
        err << "cannot write " << target << ": " << out.errorString() << "\n";
        return ReportWriteFailed;
    }
    return ReportOk;
}
