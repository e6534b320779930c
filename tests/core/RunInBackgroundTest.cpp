// Background jobs in both thread modes: results, exceptions and many jobs at
// once come back to the awaiting coroutine.
#include "core/RunInBackground.h"

#include "common/UserFacingError.h"
#include "core/ValueTypes.h"

#include <QCoroTask>
#include <QThread>

#include <gtest/gtest.h>

#include <stdexcept>
#include <optional>

namespace ferro::core {
namespace {

template <typename T>
struct Finished {
    std::optional<T> value;
    std::exception_ptr error;
};

// Drives a task to its end in a nested event loop and hands back its value or
// its exception (QCoro::waitFor alone would lose an exception and hang). The
// result is a struct: a Task whose value type holds a std::exception_ptr
// alternative would be taken by QCoro for a failed task.
template <typename T>
Finished<T> finish(QCoro::Task<T> task)
{
    auto wrapped = [](QCoro::Task<T> t) -> QCoro::Task<Finished<T>> {
        Finished<T> out;
        try {
            out.value.emplace(co_await std::move(t));
        } catch (...) {
            out.error = std::current_exception();
        }
        co_return out;
    };
    return QCoro::waitFor(wrapped(std::move(task)));
}

// Sets or clears the test-run marker for one test and restores it after.
class MarkerScope {
public:
    explicit MarkerScope(bool set)
        : m_saved(qgetenv(kTestRunMarker)), m_wasSet(qEnvironmentVariableIsSet(kTestRunMarker))
    {
        if (set)
            qputenv(kTestRunMarker, "1");
        else
            qunsetenv(kTestRunMarker);
    }
    ~MarkerScope()
    {
        if (m_wasSet)
            qputenv(kTestRunMarker, m_saved);
        else
            qunsetenv(kTestRunMarker);
    }

private:
    QByteArray m_saved;
    bool m_wasSet;
};

class RunInBackground : public ::testing::TestWithParam<bool> {
protected:
    bool testRun() const { return GetParam(); }
};

TEST_P(RunInBackground, ResultComesBackFromTheExpectedThread)
{
    MarkerScope marker(testRun());
    QThread* const caller = QThread::currentThread();
    auto input = std::make_shared<const Bytes>(Bytes{1, 2, 3});

    auto outcome = finish(runInBackground([input] {
        Bytes out(*input);
        out.push_back(4);
        return std::make_pair(out, QThread::currentThread());
    }));

    ASSERT_TRUE(outcome.value);
    const auto& [bytes, thread] = *outcome.value;
    EXPECT_EQ(bytes.size(), 4u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 3), (Bytes{1, 2, 3}));
    if (testRun())
        EXPECT_EQ(thread, caller) << "the test-run marker runs the job on the calling thread";
    else
        EXPECT_NE(thread, caller) << "a normal run uses a worker thread";
    EXPECT_EQ(QThread::currentThread(), caller) << "the awaiting side resumes on its own thread";
}

TEST_P(RunInBackground, ExceptionsKeepTheirTypeAndMessage)
{
    MarkerScope marker(testRun());

    auto userFacing = finish(runInBackground([]() -> Bytes { throw UserFacingError("Wrong password."); }));
    ASSERT_TRUE(userFacing.error);
    try {
        std::rethrow_exception(userFacing.error);
    } catch (const UserFacingError& e) {
        EXPECT_EQ(e.message(), "Wrong password.");
    } catch (...) {
        ADD_FAILURE() << "UserFacingError changed its type on the way back";
    }

    auto other = finish(runInBackground([]() -> int { throw std::logic_error("bug"); }));
    ASSERT_TRUE(other.error);
    try {
        std::rethrow_exception(other.error);
    } catch (const UserFacingError&) {
        ADD_FAILURE() << "an internal error must not become a user-facing one";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "bug");
    }
}

TEST_P(RunInBackground, ManyJobsInFlightAllComplete)
{
    MarkerScope marker(testRun());
    auto many = []() -> QCoro::Task<int> {
        std::vector<QCoro::Task<int>> tasks;
        for (int i = 0; i < 8; ++i)
            tasks.push_back(runInBackground([i] { return i * i; }));
        int sum = 0;
        for (auto& t : tasks)
            sum += co_await std::move(t);
        co_return sum;
    };
    auto outcome = finish(many());
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(*outcome.value, 140);
}

INSTANTIATE_TEST_SUITE_P(Modes, RunInBackground, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TestRunMarker" : "WorkerThread"; });

}  // namespace
}  // namespace ferro::core
