#pragma once
// Small functions that every page shares: dimming the current page while a dialog runs, and the
// large rich-text buttons (white title, optional grey description, right-aligned, sized by the
// window's scale). The photo search of the choose-path pages is in <tessaloc/imagesearchtask.h>.
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>
#include <QStringList>

class QAbstractButton;
class QFontMetrics;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace qcontrols {
class CRichTextButton;
}

// The scale that captions and page spacings use: the main window's, 1.0 without a window.
double uiScale();

// Shows the main window's current page at opacity 0.6 while a modal dialog runs; undim removes
// the effect again. Without a window or page a debug line and nothing else.
void dimMainWindow();
void undimMainWindow();
// The parent for a box that runs its own event loop over a page: the main window, which outlives
// any page replaced meanwhile; without one, the window of `fallback`.
QWidget* boxParent(QWidget* fallback);
// An information box with an OK button over the dimmed page; returns once it is closed.
void informOverDimmedPage(QWidget* parent, const QString& title, const QString& text);

// A tooltip that shows the text as it stands: Qt shows a tooltip that looks like markup as rich
// text, so a folder named "<b>x</b>" would read as a bold x.
QString plainToolTip(const QString& text);
// The same for lines shown one under another.
QString plainToolTip(const QStringList& lines);
// The text in lines no wider than `width` in `metrics`, together the text as it stands: a line
// ends after the last separator (space, slash, backslash, underscore, hyphen, dot) that fits, or
// between any two characters where none does; a character wider than `width` is a line alone.
QStringList toolTipLines(const QString& text, const QFontMetrics& metrics, int width);
// Where a plain tooltip shows: by the pointer, as Qt places it, or beside its widget, so that it
// covers nothing of the widget (a gallery cell's buttons, which the pointer is on).
enum class EToolTipPlace { AtPointer, BesideWidget };
// Gives the widget a plain tooltip (see above) that is shown in lines that fit the screen it
// shows on, so that the end of a long name stays in view; an empty text removes it.
void setPlainToolTip(QWidget* widget, const QString& text, EToolTipPlace place = EToolTipPlace::AtPointer);
// Qt's tooltip while it is shown, else null.
QLabel* shownToolTip();
// Where a tip of this size goes beside `keepClear` (both in screen coordinates): above it, else
// below, else to its right, else to its left, the first where the tip lies wholly on the screen,
// lined up with the near edge of `keepClear`. Where none does, the place within the screen that
// covers the least of `keepClear`.
QPoint toolTipPositionBeside(const QRect& keepClear, const QSize& tip, const QRect& screen);

// The frame a page is laid out in: the row "horizontalLayout" on `page` (margins `margin`,
// spacing `spacing`) holding the column "mainLayout" (spacing `spacing`) that the page fills.
// Returns the column.
QVBoxLayout* createPageLayout(QWidget* page, int spacing, int margin);

// Caption HTML. Captions are rich text: texts from outside the program are escaped by the
// caller. A "%" in them stays as written.
QString richTextCaption(const QString& caption, double scale);
QString richTextCaptionWithDescription(const QString& title, const QString& description, double scale);

// New buttons without parent (the caller's layout adopts them), with the icon and object name.
qcontrols::CRichTextButton* createRichTextButton(const QString& caption, const QIcon& icon, const QString& objectName);
qcontrols::CRichTextButton* createRichTextButtonWithDescription(const QString& title, const QString& description,
                                                                const QIcon& icon, const QString& objectName);
// A new button with the home icon whose click shows the main window's intro page; without a
// window a debug line and nothing else.
qcontrols::CRichTextButton* createHomeButton(const QString& caption, const QString& objectName);
// Replaces the button's caption by a title and description.
void setRichTextButtonText(QAbstractButton* button, const QString& title, const QString& description);

// An icon whose normal picture has the white of `image` replaced by `colour` and whose disabled
// picture shows that white grey (130, 130, 130); alpha is kept.
QIcon createTwoStateIcon(const QImage& image, const QColor& colour);
