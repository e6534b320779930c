// Test doubles for the lock and unlock flows: a scripted file access that
// hands out in-memory files and confirms prepared save paths, and low-cost
// age files (a small work factor, so a test unlocks in milliseconds).
#pragma once

#include "core/FileAccess.h"
#include "core/ValueTypes.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferro::testing {

// Runs the event loop until task has finished and hands back its result or
// rethrows its exception (QCoro::waitFor would wait forever on an exception).
template <typename T>
T runTask(QCoro::Task<T> task)
{
    struct State {
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
        std::exception_ptr error;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    auto runner = [](QCoro::Task<T> inner, std::shared_ptr<State> s) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(inner);
            else
                s->value.emplace(co_await std::move(inner));
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
    };
    auto running = runner(std::move(task), state);
    while (!state->done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

// A picked file held in memory. reportedSize is what the platform claims
// (none: it cannot tell); reads counts how often the content was read.
class MemoryFile : public core::PickedFile {
public:
    MemoryFile(std::string name, core::Bytes bytes, std::optional<std::int64_t> reportedSize);
    QString name() const override { return QString::fromStdString(m_name); }
    std::optional<std::int64_t> size() const override { return m_reportedSize; }
    QCoro::Task<core::SharedBytes> readAll(std::int64_t limit) override;

    int* reads = nullptr;

private:
    std::string m_name;
    core::SharedBytes m_bytes;
    std::optional<std::int64_t> m_reportedSize;
};

// One in-memory file whose reported size is its length.
std::unique_ptr<core::PickedFile> memoryFile(std::string name, core::Bytes bytes);
// count files "file-<i>.txt" with a few distinct bytes each.
core::PickedFiles numberedFiles(int count);

// Answers each dialog with the next prepared answer; no answer left means the
// user cancelled.
class ScriptedFileAccess : public core::FileAccess {
public:
    QCoro::Task<core::PickedFiles> openFiles(bool several) override;
    QCoro::Task<std::optional<QString>> chooseSavePath(const QString& suggestedName, const QString& folder) override;
    QCoro::Task<std::optional<QString>> chooseFolder(const QString& folder) override;

    std::deque<core::PickedFiles> opens;
    std::deque<QString> savePaths;
    std::deque<QString> folders;  // answers of the folder dialog; none: cancelled
    QStringList suggestedNames;
    QStringList saveFolders;
    std::vector<bool> openedSeveral;
};

// Installs a fresh ScriptedFileAccess and returns it (owned by core).
ScriptedFileAccess& installScriptedFileAccess();

// An age v1 file with one scrypt stanza at workFactor, made from the format's
// parts so tests need not pay for work factor 18.
core::Bytes lowCostAgeFile(std::string_view plaintext, std::string_view password, int workFactor = 10);
core::Bytes lowCostAgeFile(const core::Bytes& plaintext, std::string_view password, int workFactor = 10);
// Only a valid header naming workFactor (no key is derived): enough for the
// early work-factor check of a chosen file.
core::Bytes ageHeaderOnly(int workFactor);

core::Bytes bytesOf(std::string_view text);
core::ChosenFile chosen(std::string name, std::string_view content);

}  // namespace ferro::testing
