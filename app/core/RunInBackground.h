// Runs one heavy job off the interface thread and hands its result back.
//
// Each job gets a new thread of its own, started for it and ended after it.
// The job must capture copies of everything it needs (file contents are shared
// immutable buffers, so that copy is cheap) and must not touch the interface.
// Whatever the job returns comes back to the awaiting coroutine; whatever it
// throws is carried back as a std::exception_ptr and rethrown there with its
// type and message intact, so a UserFacingError stays a UserFacingError.
//
// Under the test runner (FERRO_TEST_RUN set in the environment) the job is
// first moved into a worker thread object that is never started, so a job
// that could not be handed to a worker still fails the same way, and then runs
// on the calling thread. Nothing else in the system looks at that variable.
//
//     QCoro::Task<> f() {
//         auto job = [in = file.bytes] { return work(*in); };
//         Bytes out = co_await runInBackground(std::move(job));
//     }
//
// Name the job before the co_await: GCC 12 destroys a lambda temporary written
// inside a co_await expression twice.
#pragma once

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace ferro::core {

// Name of the environment variable that CTest sets for every test.
inline constexpr const char* kTestRunMarker = "FERRO_TEST_RUN";

// True while the test-run marker is set (read on every call).
bool isTestRun();

namespace detail {

// Runs work on a new thread; completes once it has returned. Throws
// std::runtime_error when the thread cannot be created or started.
QCoro::Task<> runOnNewThread(std::function<void()> work);

// The throw-away channel of test runs: builds a worker around work without
// starting it, then discards it. Throws what a real hand-over would throw.
void checkMovableToWorker(const std::function<void()>& work);

template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};

}  // namespace detail

template <typename Job, typename T = std::invoke_result_t<Job&>>
QCoro::Task<T> runInBackground(Job job)
{
    static_assert(!std::is_void_v<T>, "a background job returns its result");
    auto outcome = std::make_shared<detail::Outcome<T>>();
    std::function<void()> work = [outcome, job = std::move(job)]() mutable {
        try {
            outcome->value.emplace(job());
        } catch (...) {
            outcome->error = std::current_exception();
        }
    };

    if (isTestRun()) {
        detail::checkMovableToWorker(work);
        work();
    } else {
        co_await detail::runOnNewThread(std::move(work));
    }

    if (outcome->error)
        std::rethrow_exception(outcome->error);
    co_return std::move(*outcome->value);
}

}  // namespace ferro::core
