#pragma once
// The page on which a fingerprint is learned: the reference photos in a gallery, each marked as
// the engine takes and finishes it, and the quality chart beside them. The learning runs
// at once on the page's worker thread and cannot be cancelled. Success moves on to the learn
// result page, which takes the chart along; failure marks the failing photo, tells the user and
// shows the Home button.
#include <QFileInfo>
#include <QWidget>

class CGalleryWidget;
class CLearnWorker;
class CStatisticsDlg;
class QThread;

namespace qcontrols {
class CRichTextButton;
}

class CLearnScr : public QWidget
{
    Q_OBJECT
public:
    CLearnScr(const QFileInfoList& photos, const QFileInfo& destination, QWidget* parent = nullptr);
    // Ends the worker thread first. The engine cannot be interrupted, so a page released while
    // it learns waits for the learning to end.
    ~CLearnScr() override;

    // True until the learning has ended and its end has been sent to the page. Any thread: the
    // main window's close asks it from a thread of its own.
    bool isRunning() const;
    // Blocks the calling thread until the learning has ended, at most timeoutMs (below 0: without
    // limit); false when the time ran out. Not on the GUI thread while the page's result matters:
    // the page learns of the end through its event queue.
    bool waitUntilFinished(int timeoutMs) const;

    QFileInfoList photos() const { return m_photos; }
    QFileInfo destination() const { return m_destination; }
    CGalleryWidget* gallery() const { return m_gallery; }
    // Null once the chart has moved into the learn result page.
    CStatisticsDlg* chart() const { return m_chart; }
    qcontrols::CRichTextButton* homeButton() const { return m_home; }

signals:
    void startTeaching();
    // The learning has ended; sent before the page shows what came of it, so that a question
    // about the running work can go first.
    void workEnded();

private slots:
    void onImageProcessingStarted(int index);
    void onImageProcessFinished(int index, float nmse);
    void onTeachingFinished(int index, bool success, const QString& errorMessage);

private:
    // The result page, or the photo that failed and why.
    void showOutcome(int index, bool success, const QString& errorMessage);
    const QFileInfoList m_photos;
    const QFileInfo m_destination;
    CGalleryWidget* m_gallery = nullptr;
    QThread* m_thread = nullptr;
    CLearnWorker* m_worker = nullptr;
    qcontrols::CRichTextButton* m_home = nullptr;
    CStatisticsDlg* m_chart = nullptr;
};
