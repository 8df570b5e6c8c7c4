#include <qcontrols/qcontrols.h>

#include <qcontrols/folderchoosewidget.h>

#include <QFont>
#include <QtGlobal>

// Q_INIT_RESOURCE declares the registration function in the current namespace, so it is called
// from the global one. Called explicitly because a static library's registration object is not
// linked in unless something refers to it.
static void registerQcontrolsPictures()
{
    Q_INIT_RESOURCE(qcontrols);
}

namespace qcontrols {

namespace {

// How long the end of the program waits for a folder listing that has not come back.
constexpr int ReleaseTreesAtExitMs = 1000;

} // namespace

int init()
{
    registerQcontrolsPictures();
    QFont::insertSubstitution(QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans"));
    QFont::insertSubstitution(QStringLiteral("Segoe UI Light"), QStringLiteral("DejaVu Sans"));
    return 1;
}

void deinit()
{
    CFolderChooseWidget::releaseLeftBehindTrees(ReleaseTreesAtExitMs);
}

} // namespace qcontrols
