#include <tessaloc/gui/choosepathanalyze.h>

#include <tessaloc/fingerprint.h>
#include <tessaloc/gui/filedialogs.h>
#include <tessaloc/gui/fingerprintinfoscr.h>
#include <tessaloc/gui/mainwindow.h>
#include <tessaloc/gui/pagefunctions.h>
#include <tessaloc/settings.h>

#include <qcontrols/richtextbutton.h>

#include <qutils/debuglog.h>

#include <QBoxLayout>
#include <QLabel>

CChoosePathAnalyze::CChoosePathAnalyze(QWidget* parent) : CChooseImagePathDlg(parent)
{
    qcontrols::CRichTextButton* next = createRichTextButtonWithDescription(
        tr("Next"), tr("Select fingerprint file for use in analysis"), QIcon(QStringLiteral(":/Tessaloc/next.png")),
        QStringLiteral("btnNavigateNext"));
    m_navigationLayout->addWidget(next);
    QUTILS_CHECK(connect(next, &QAbstractButton::clicked, this, &CChoosePathAnalyze::onNext));
    m_titleLabel->setText(titleText());
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    scanFolder(lastPath(), true);
}

CChoosePathAnalyze::~CChoosePathAnalyze() = default;

void CChoosePathAnalyze::setLastPath(const QDir& folder)
{
    CSettings::instance()->setLastAnalyzePath(folder);
}

QDir CChoosePathAnalyze::lastPath() const
{
    return CSettings::instance()->lastAnalyzePath();
}

QString CChoosePathAnalyze::titleText() const
{
    return tr("Choose folder with photos to analyze");
}

bool CChoosePathAnalyze::takeFingerprint(const QString& path)
{
    // Stored before it is loaded: the next file dialog starts at a file that failed, too.
    CSettings::instance()->setLastRecognizer(QFileInfo(path));
    Error code;
    const bool loaded = CFingerprint::load(CSettings::instance()->lastRecognizer(), code) != nullptr;
    if (!loaded || code != Error::Success) {
        informOverDimmedPage(this, tr("Error"), tr("Fingerprint file cannot be loaded."));
        return false;
    }
    return true;
}

void CChoosePathAnalyze::onNext()
{
    // The photos are those of a listing that has ended.
    if (isListing())
        return;
    // Nothing to analyse is told before a fingerprint is asked for (a cancelled listing found none).
    if (m_photos.isEmpty()) {
        informOverDimmedPage(this, tr("Error"), tr("Folder does not contain any images."));
        return;
    }
    bool taken = false;
    const QString learned = CSettings::instance()->newFingerprintPath();
    if (!learned.isEmpty()) {
        taken = takeFingerprint(learned);
        // A learned file that went away is not offered again: the user picks one instead.
        if (!taken)
            CSettings::instance()->setNewFingerprintPath(QString());
    }
    if (!taken) {
        const QString chosen = askOpenFileName(this, tr("Select fingerprint file"),
                                               CSettings::instance()->lastRecognizer().absoluteFilePath(),
                                               fingerprintFileFilter());
        if (chosen.isEmpty() || !takeFingerprint(chosen))
            return;
    }
    if (CMainWindow* window = CMainWindow::instance())
        window->setScreen(new CFingerprintInfoScr(m_photos, this));
    else
        QUTILS_EMPTY_LINE();
}
