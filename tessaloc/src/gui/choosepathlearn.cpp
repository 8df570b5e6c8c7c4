#include <tessaloc/gui/choosepathlearn.h>

#include <tessaloc/gui/filedialogs.h>
#include <tessaloc/gui/learnscr.h>
#include <tessaloc/gui/mainwindow.h>
#include <tessaloc/gui/pagefunctions.h>
#include <tessaloc/settings.h>

#include <qcontrols/messageboxfactory.h>
#include <qcontrols/richtextbutton.h>

#include <qutils/debuglog.h>

#include <QBoxLayout>
#include <QIcon>
#include <QLabel>

CChoosePathLearn::CChoosePathLearn(QWidget* parent) : CChooseImagePathDlg(parent)
{
    m_next = createRichTextButtonWithDescription(tr("Next"), tr("In the next step the fingerprint file will be created"),
                                                 QIcon(QStringLiteral(":/Tessaloc/next.png")),
                                                 QStringLiteral("btnNavigateNext"));
    navigationLayout()->addWidget(m_next);
    if (!connect(m_next, &QAbstractButton::clicked, this, &CChoosePathLearn::onNext))
        QUTILS_EMPTY_LINE();
    m_titleLabel->setText(titleHtml(uiScale(), m_minimumPhotos));
    m_titleLabel->setWordWrap(true);
    scanFolder(lastPath(), true);
}

QString CChoosePathLearn::titleHtml(double scale, int minimumPhotos)
{
    const QString hint = tr("For best results use 30+ photos, ideally walls or clouds. Make sure there are no visible "
                            "shapes or objects.<br>A minimum of %1 photos is required.")
                             .arg(minimumPhotos);
    return QStringLiteral("<html><head /><body>"
                          "<div align=\"left\" style=\"font-size: %1px; padding-top: 0px; margin-bottom: 8px; "
                          "color:white; font-family: 'Segoe UI Light'\">%4</div>"
                          "<div align=\"left\" style=\"font-size: %2px; line-height: %3px; color: #6f6f6f; "
                          "margin-top: 0px; font-family: 'Segoe UI'\">%5</div></body></html>")
        .arg(QString::number(int(20 * scale)), QString::number(int(17 * scale)), QString::number(int(21 * scale)),
             tr("Choose a folder with reference photos"), hint);
}

void CChoosePathLearn::setLastPath(const QDir& folder)
{
    CSettings::instance()->setLastTeachingPath(folder);
}

QDir CChoosePathLearn::lastPath() const
{
    return CSettings::instance()->lastTeachingPath();
}

QString CChoosePathLearn::titleText() const
{
    return tr("Choose a folder with reference photos");
}

void CChoosePathLearn::onNext()
{
    // The photos are those of a listing that has ended.
    if (isListing())
        return;
    const int count = m_photos.size();
    if (count < m_minimumPhotos) {
        informOverDimmedPage(this, tr("Not enough images"),
                             tr("A folder with at least %1 images from the camera is needed.").arg(m_minimumPhotos));
        return;
    }
    if (count > m_maximumPhotos) {
        dimMainWindow();
        const qcontrols::EDialogButton answer = qcontrols::CMessageBoxFactory::question(
            this, tr("Too many images"),
            tr("There are too many items for learning.\nOnly first %1 images will be used.\n\nDo you want to continue?")
                .arg(m_maximumPhotos));
        if (answer != qcontrols::EDialogButton::Yes) {
            undimMainWindow();
            return;
        }
        m_photos = m_photos.mid(0, m_maximumPhotos);
        undimMainWindow();
    }
    const QString destination =
        askSaveFileName(this, tr("Select destination for fingerprint"),
                        CSettings::instance()->lastRecognizer().absolutePath(), fingerprintFileFilter(), QStringLiteral("fnp"));
    if (destination.isEmpty())
        return;
    CSettings::instance()->setLastRecognizer(QFileInfo(destination));
    CMainWindow* window = CMainWindow::instance();
    if (!window) {
        QUTILS_EMPTY_LINE();
        return;
    }
    window->setScreen(new CLearnScr(m_photos, QFileInfo(destination), this));
}
