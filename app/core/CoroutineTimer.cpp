// The timer awaiter of QCoro (co_await on a QTimer, and with it
// QCoro::sleepFor), for builds where QCoro comes as headers only: the
// declarations are QCoro's, the definitions ours.
//
// Awaiting a timer that is not running finishes at once; otherwise the
// coroutine resumes from the timer's next timeout. A timer destroyed while
// awaited never resumes the coroutine, as with the library.
#include <qcoro/qcorotimer.h>

namespace QCoro::detail {

QCoroTimer::WaitForTimeoutOperation::WaitForTimeoutOperation(QTimer* timer) : mTimer(timer) {}

QCoroTimer::WaitForTimeoutOperation::WaitForTimeoutOperation(QTimer& timer) : mTimer(&timer) {}

bool QCoroTimer::WaitForTimeoutOperation::await_ready() const noexcept
{
    return !mTimer || !mTimer->isActive();
}

void QCoroTimer::WaitForTimeoutOperation::await_suspend(std::coroutine_handle<> awaitingCoroutine)
{
    if (!mTimer || !mTimer->isActive()) {
        awaitingCoroutine.resume();
        return;
    }
    // The operation lives in the suspended coroutine's frame until it resumes,
    // so the connection it keeps is still there when the timeout arrives.
    mConn = QObject::connect(mTimer, &QTimer::timeout, mTimer, [this, awaitingCoroutine]() mutable {
        QObject::disconnect(mConn);
        awaitingCoroutine.resume();
    });
}

void QCoroTimer::WaitForTimeoutOperation::await_resume() const {}

QCoroTimer::QCoroTimer(QTimer* timer) : mTimer(timer) {}

Task<void> QCoroTimer::waitForTimeout() const
{
    if (mTimer && mTimer->isActive())
        co_await WaitForTimeoutOperation(mTimer.data());
}

}  // namespace QCoro::detail
