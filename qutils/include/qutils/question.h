#pragma once
// A question that a worker thread puts to the user and waits for; answered or cancelled on the
// GUI thread.
#include <QMetaType>
#include <QObject>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace qutils {

class CQuestionBase : public QObject, public std::enable_shared_from_this<CQuestionBase>
{
    Q_OBJECT
public:
    CQuestionBase();
    ~CQuestionBase() override;

    // Each records its outcome, wakes the waiter and emits its signal with the question's mutex
    // held (slots connected directly must not call back into the question). Settling a
    // question a second time writes an empty debug line.
    void answer();
    void cancel();

    // Blocks until answered or cancelled, or until no more than ownerLimit shared owners are
    // left (the other side dropped the question). True when answered. Hold the question in a
    // std::shared_ptr to call it.
    bool wait(int ownerLimit);

    bool isAnswered() const;
    bool isCancelled() const;

signals:
    void answered();
    void cancelled();

private:
    // Standard types, which the thread sanitizer can follow (Qt 5's are invisible to it).
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_answered = false;
    bool m_cancelled = false;
};

using CQuestionBasePtr = std::shared_ptr<CQuestionBase>;

} // namespace qutils

Q_DECLARE_METATYPE(qutils::CQuestionBasePtr)
