#pragma once
// The help page: the help installed beside the program (Help/index.html) in a web view, with a
// Home button. Links in the help are not followed in the view; they open in the user's browser
// (or whatever handles their scheme).
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;
class QWebView;

namespace qcontrols {
class CRichTextButton;
}

class CHelpDlg : public QWidget
{
    Q_OBJECT
public:
    // Loads the page at `indexPath`. A page that cannot be read leaves the view empty and shows
    // one error box once the page is on screen.
    explicit CHelpDlg(QWidget* parent = nullptr, const QString& indexPath = defaultIndexPath());
    ~CHelpDlg() override;

    static QString defaultIndexPath();

    QWebView* view() const { return m_view; }
    qcontrols::CRichTextButton* homeButton() const { return m_btnHome; }

public slots:
    // False: the error box, and a warning in the log naming the page. True: nothing.
    void onHelpLoaded(bool ok);

private:
    QString m_indexPath;
    QVBoxLayout* m_mainLayout = nullptr;
    QHBoxLayout* m_layoutNavigationButtons = nullptr;
    QWebView* m_view = nullptr;
    qcontrols::CRichTextButton* m_btnHome = nullptr;
};
