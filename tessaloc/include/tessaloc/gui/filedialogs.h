#pragma once
// The file dialogs of the pages. They are Qt's own dialog rather than the desktop's, so that they
// look like the rest of the program and behave the same under every desktop.
#include <QList>
#include <QString>

class QWidget;

// "Fingerprint Files (*.fnp)", translated.
QString fingerprintFileFilter();

// Asks for an existing file; start may name a folder or a file in it. The chosen file's
// absolute path, or an empty string when the user cancelled.
QString askOpenFileName(QWidget* parent, const QString& caption, const QString& start, const QString& filter);

// Asks for a file to write. A name typed without a suffix gets defaultSuffix (given without the
// dot); choosing an existing file is confirmed by the user first. The absolute path, or an empty
// string when the user cancelled.
QString askSaveFileName(QWidget* parent, const QString& caption, const QString& start, const QString& filter,
                        const QString& defaultSuffix);

// The detail view's column widths (the name's first) within `room` pixels: unchanged when they
// fit; else the name keeps what it needs up to a quarter of the room, and the other columns give
// up the rest in proportion to their widths. On a small screen the file names stay in view.
QList<int> fittedColumnWidths(QList<int> widths, int room);
