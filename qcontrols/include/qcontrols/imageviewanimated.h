#pragma once
// Cycles an image view through a list of frames on a timer: the loading animation of the message,
// alert and progress pages.
#include <QFrame>
#include <QIcon>
#include <QList>
#include <QTimer>

namespace qcontrols {

class CImageView;

class CImageViewAnimated : public QFrame
{
    Q_OBJECT
public:
    explicit CImageViewAnimated(QWidget* parent = nullptr);

    // Replaces the frames; the interval becomes 1000 / framesPerSecond ms. A rate below 1 is
    // refused with a debug line and changes nothing. Neither the running state nor the current
    // frame changes.
    void setFrames(const QList<QIcon>& frames, int framesPerSecond);

    // Starts from frame 0 (the first tick shows frame 1); nothing without frames or when running.
    void start();
    // Stops and clears the picture, without a repaint.
    void stop();
    // Stops on the current frame.
    void pause();

    bool isRunning() const { return m_timer.isActive(); }
    int interval() const { return m_interval; }
    int currentFrame() const { return m_index; }
    int frameCount() const { return m_frames.size(); }
    CImageView* view() const { return m_view; }

    // The loading animation of the dialog pages: eight frames of ":/qcontrols/loading%1.png",
    // ten per second, 30 x 30, fixed size policy, named "loadingIcon", started.
    static CImageViewAnimated* createLoadingIcon(QWidget* parent = nullptr);

public slots:
    void nextFrame();

private:
    QList<QIcon> m_frames;
    int m_index = 0;
    int m_interval = 0;
    QTimer m_timer;
    CImageView* m_view;
};

} // namespace qcontrols
