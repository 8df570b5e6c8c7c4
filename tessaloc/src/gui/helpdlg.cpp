#include <tessaloc/gui/helpdlg.h>

#include <tessaloc/gui/mainwindow.h>
#include <tessaloc/gui/pagefunctions.h>
#include <tessaloc/helppage.h>

#include <qcontrols/messageboxfactory.h>
#include <qcontrols/richtextbutton.h>

#include <qutils/debuglog.h>
#include <qutils/filenames.h>
#include <qutils/localfileaccess.h>

#include <QBoxLayout>
#include <QDesktopServices>
#include <QUrl>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>
#include <QWebView>

CHelpDlg::CHelpDlg(QWidget* parent, const QString& indexPath) : QWidget(parent), m_indexPath(indexPath)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("RecognizerInfoDlg"));
    resize(1044, 732);
    setWindowTitle(tr("MainWindow"));

    m_mainLayout = createPageLayout(this, 6, 11);
    m_layoutNavigationButtons = new QHBoxLayout;
    m_layoutNavigationButtons->setObjectName(QStringLiteral("layoutNavigationButtons"));
    m_layoutNavigationButtons->setSpacing(6);
    m_mainLayout->addLayout(m_layoutNavigationButtons);

    m_btnHome = createHomeButton(tr("Home"), QStringLiteral("btnNavigateHome"));
    m_layoutNavigationButtons->addWidget(m_btnHome);
    m_layoutNavigationButtons->addStretch();

    m_view = new QWebView(this);
    m_view->setObjectName(QStringLiteral("helpView"));
    // The page's own background until (or unless) the help has loaded, instead of white.
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Base, QColor(0x11, 0x11, 0x11));
    m_view->page()->setPalette(palette);
    if (!connect(m_view, &QWebView::loadFinished, this, &CHelpDlg::onHelpLoaded))
        QUTILS_EMPTY_LINE();
    // The help's pictures and style sheet are found by their folder's bytes, UTF-8 or not.
    m_view->page()->setNetworkAccessManager(new qutils::CLocalFileAccess(m_view->page()));
    m_view->page()->setLinkDelegationPolicy(QWebPage::DelegateAllLinks);
    if (!connect(m_view, &QWebView::linkClicked, m_view, [](const QUrl& url) { QDesktopServices::openUrl(url); }))
        QUTILS_EMPTY_LINE();
    m_mainLayout->insertWidget(0, m_view);
    m_view->show();
    m_view->settings()->setUserStyleSheetUrl(QUrl(QStringLiteral("qrc:///Tessaloc/helpStyle.css")));

    const std::optional<QString> html = helppage::readPage(indexPath);
    if (!html) {
        // Told once the page is on screen, not over the page that is being left.
        QMetaObject::invokeMethod(this, "onHelpLoaded", Qt::QueuedConnection, Q_ARG(bool, false));
        return;
    }
    m_view->setHtml(*html, qutils::fileUrl(indexPath));
}

CHelpDlg::~CHelpDlg() = default;

QString CHelpDlg::defaultIndexPath()
{
    return helppage::indexPath();
}

void CHelpDlg::onHelpLoaded(bool ok)
{
    if (ok)
        return;
    QUTILS_LOG(qutils::LevelWarning) << "Help file cannot be loaded: " << m_indexPath;
    const bool dim = CMainWindow::instance() && CMainWindow::instance()->currentScreen() == this;
    if (dim)
        dimMainWindow();
    qcontrols::CMessageBoxFactory::information(this, tr("Error"), tr("Help file cannot be loaded."), QString());
    if (dim)
        undimMainWindow();
}
