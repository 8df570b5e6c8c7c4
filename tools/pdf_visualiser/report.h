#pragma once
// The PDF report of an engine matching result: one section per fingerprint (its camera, size,
// file and reference photos) and one row per tested photo (path, matched, probability,
// correlation, and the message of a photo that failed).
#include <QByteArray>
#include <QString>

enum ReportExit {
    ReportOk = 0,
    ReportUsage = 1,        // wrong arguments
    ReportUnreadable = 2,   // the report file cannot be read
    ReportNotAResult = 3,   // not JSON, or neither "sensors" nor "images" in it
    ReportWriteFailed = 4,  // the PDF cannot be rendered or written in full
};

// Renders the result JSON into PDF bytes. On failure returns false and sets error.
bool renderReport(const QByteArray& json, QByteArray& pdf, QString& error, ReportExit& code);
