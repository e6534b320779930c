// A fresh worker thread per heavy job, so a slow lock or unlock never blocks
// the interface; the result or exception comes back to the awaiting coroutine.
#include "core/RunInBackground.h"

#include <QCoroFuture>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QThread>

#include <stdexcept>

namespace ferro::core {

bool isTestRun()
{
    return qEnvironmentVariableIsSet(kTestRunMarker);
}

namespace detail {

namespace {

// The thread owns a copy of the work; the promise completes after the work
// returned, on the worker, and the awaiting side resumes on its own thread.
QThread* makeWorker(std::function<void()> work, std::shared_ptr<QPromise<void>> done)
{
    QThread* thread = QThread::create([work = std::move(work), done = std::move(done)]() mutable {
        work();
        // Release the captures (file contents, passwords) before signalling.
        work = nullptr;
        if (done)
            done->finish();
    });
    if (!thread)
        throw std::runtime_error("runInBackground: no worker thread could be created");
    thread->setObjectName(QStringLiteral("ferro-background-job"));
    return thread;
}

}  // namespace

QCoro::Task<> runOnNewThread(std::function<void()> work)
{
    auto done = std::make_shared<QPromise<void>>();
    QFuture<void> finished = done->future();
    done->start();

    QThread* thread = makeWorker(std::move(work), done);
    // Deleted on the interface thread once its run has ended.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    if (!thread->isRunning() && !thread->isFinished()) {
        delete thread;
        throw std::runtime_error("runInBackground: the worker thread could not be started");
    }
    done.reset();
    co_await finished;
}

void checkMovableToWorker(const std::function<void()>& work)
{
    QThread* thread = makeWorker(work, nullptr);
    delete thread;
}

}  // namespace detail

}  // namespace ferro::core
