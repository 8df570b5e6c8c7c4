/*
 * Plays a list of icons in an inner image view, one step per tick of a repeating timer. Frames
 * must be set before start, which does nothing without them; pause leaves the current picture
 * standing, while stop empties the view.
 */
#include <qcontrols/imageviewanimated.h>

#include <qcontrols/imageview.h>

#include <qutils/debuglog.h>

#include <QVBoxLayout>

namespace qcontrols {

CImageViewAnimated::CImageViewAnimated(QWidget* parent)
    : QFrame(parent), m_view(new CImageView(this, Qt::AlignHCenter | Qt::AlignVCenter))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_view);
    m_timer.setSingleShot(false);
    // Connected once: one advance per tick however often the animation is restarted.
    if (!connect(&m_timer, &QTimer::timeout, this, &CImageViewAnimated::nextFrame))
        QUTILS_EMPTY_LINE();
}

void CImageViewAnimated::setFrames(const QList<QIcon>& frames, int framesPerSecond)
{
    if (framesPerSecond < 1) {
        QUTILS_EMPTY_LINE();
        return;
    }
    m_frames = frames;
    // Whole milliseconds: 10 frames a second give 100, 30 give 33. A running timer keeps its old
    // interval until it is stopped and started again.
    m_interval = 1000 / framesPerSecond;
}

void CImageViewAnimated::start()
{
    // A second start while running is ignored, so it does not throw the animation back to the
    // beginning.
    if (m_frames.isEmpty() || m_timer.isActive())
        return;
    m_index = 0;
    m_timer.start(m_interval);
}

void CImageViewAnimated::stop()
{
    m_timer.stop();
    m_view->clear(false);
}

void CImageViewAnimated::pause()
{
    m_timer.stop();
}

void CImageViewAnimated::nextFrame()
{
    if (m_frames.isEmpty())
        return;
    // The modulo also brings the index back into range after a shorter list was set: from 7, with
    // 3 frames, it goes to 8 % 3 = 2.
    m_index = (m_index + 1) % m_frames.size();
    m_view->setIcon(m_frames.at(m_index), true);
}

CImageViewAnimated* CImageViewAnimated::createLoadingIcon(QWidget* parent)
{
    auto* animation = new CImageViewAnimated(parent);
    animation->setObjectName(QStringLiteral("loadingIcon"));
    QList<QIcon> frames;
    for (int i = 0; i < 8; ++i)
        frames.append(QIcon(QStringLiteral(":/qcontrols/loading%1.png").arg(i)));
    // Eight frames at 100 ms each: one turn takes 0.8 seconds.
    animation->setFrames(frames, 10);
    animation->setFixedSize(30, 30);
    animation->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    animation->start();
    return animation;
}

} // namespace qcontrols
