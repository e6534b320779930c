// Test doubles of the lock and unlock flows: in-memory picked files, a
// scripted file access and cheap age files.
#include "LockflowSupport.h"

#include "age/AgeHeader.h"
#include "age/ChaChaPoly.h"
#include "age/Payload.h"
#include "age/Scrypt.h"

#include <array>

namespace ferro::testing {

// Feeds the lock and unlock flows with fixed in-memory input. Files keep their bytes in a shared
// immutable buffer, dialogs answer from queues front first and log their arguments, and age files
// are assembled from a header, a nonce and a sealed payload with fixed key material. A test calls
// installScriptedFileAccess first and fills the queues through the returned reference before the
// flow opens a dialog.
MemoryFile::MemoryFile(std::string name, core::Bytes bytes, std::optional<std::int64_t> reportedSize)
    : m_name(std::move(name)),
      m_bytes(std::make_shared<const core::Bytes>(std::move(bytes))),
      m_reportedSize(reportedSize)
{
}

QCoro::Task<core::SharedBytes> MemoryFile::readAll(std::int64_t limit)
{
    if (reads)
        ++*reads;
    // The limit is inclusive: with limit 5, five bytes are handed out and six give null. The real
    // length decides, not m_reportedSize, so a file that claims a wrong size or none is still held
    // to the limit.
    co_return static_cast<std::int64_t>(m_bytes->size()) > limit ? nullptr : m_bytes;
}

std::unique_ptr<core::PickedFile> memoryFile(std::string name, core::Bytes bytes)
{
    const auto size = static_cast<std::int64_t>(bytes.size());
    return std::make_unique<MemoryFile>(std::move(name), std::move(bytes), size);
}

core::PickedFiles numberedFiles(int count)
{
    core::PickedFiles files;
    for (int i = 1; i <= count; ++i)
        files.push_back(memoryFile("file-" + std::to_string(i) + ".txt", bytesOf("content " + std::to_string(i))));
    return files;
}

QCoro::Task<core::PickedFiles> ScriptedFileAccess::openFiles(bool several)
{
    // Logged before the queue is checked, so a cancelled dialog leaves an entry too.
    openedSeveral.push_back(several);
    if (opens.empty())
        co_return core::PickedFiles{};
    // Moved, not copied, because the list holds unique_ptr elements; pop_front then destroys only
    // the emptied slot.
    core::PickedFiles next = std::move(opens.front());
    opens.pop_front();
    co_return next;
}

QCoro::Task<std::optional<QString>> ScriptedFileAccess::chooseSavePath(const QString& suggestedName,
                                                                       const QString& folder)
{
    suggestedNames << suggestedName;
    saveFolders << folder;
    if (savePaths.empty())
        co_return std::nullopt;
    const QString next = savePaths.front();
    savePaths.pop_front();
    co_return next;
}

QCoro::Task<std::optional<QString>> ScriptedFileAccess::chooseFolder(const QString&)
{
    if (folders.empty())
        co_return std::nullopt;
    const QString next = folders.front();
    folders.pop_front();
    co_return next;
}

ScriptedFileAccess& installScriptedFileAccess()
{
    auto access = std::make_unique<ScriptedFileAccess>();
    // Taken before ownership moves to core; it stays valid only while core keeps this object.
    ScriptedFileAccess& ref = *access;
    core::setFileAccess(std::move(access));
    return ref;
}

namespace {

// Distinct, fixed "random" material: these files are fixtures, not secrets.
template <std::size_t N>
std::array<std::uint8_t, N> pattern(std::uint8_t seed)
{
    std::array<std::uint8_t, N> out{};
    // The cast wraps modulo 256: seed 1 gives 1, 38, 75 and, at i = 7, 260 - 256 = 4.
    for (std::size_t i = 0; i < N; ++i)
        out[i] = static_cast<std::uint8_t>(seed + 37 * i);
    return out;
}

}  // namespace

core::Bytes lowCostAgeFile(const core::Bytes& plaintext, std::string_view password, int workFactor)
{
    const auto fileKey = pattern<16>(1);
    const auto salt = pattern<16>(2);
    const auto nonce = pattern<age::kPayloadNonceBytes>(3);
    const std::array<std::uint8_t, 12> zeroNonce{};

    const auto wrapKey = age::deriveWrapKey(password, salt, workFactor);
    const core::Bytes wrapped = age::chachaPolySeal(wrapKey, zeroNonce, fileKey);
    core::Bytes out = age::writeAgeHeader(salt, workFactor, wrapped, fileKey);
    out.insert(out.end(), nonce.begin(), nonce.end());
    // The buffer grows before data() is read, since resize may reallocate and sealPayload writes
    // straight into it.
    const std::size_t payloadAt = out.size();
    out.resize(payloadAt + age::sealedPayloadBytes(plaintext.size()));
    age::sealPayload(age::payloadKey(fileKey, nonce), plaintext, out.data() + payloadAt);
    return out;
}

core::Bytes lowCostAgeFile(std::string_view plaintext, std::string_view password, int workFactor)
{
    return lowCostAgeFile(bytesOf(plaintext), password, workFactor);
}

core::Bytes ageHeaderOnly(int workFactor)
{
    const auto fileKey = pattern<16>(4);
    const auto salt = pattern<16>(5);
    // As long as a real wrapped key: 16 bytes of file key plus a 16-byte tag.
    const auto wrapped = pattern<32>(6);
    return age::writeAgeHeader(salt, workFactor, wrapped, fileKey);
}

core::Bytes bytesOf(std::string_view text)
{
    return core::Bytes(text.begin(), text.end());
}

core::ChosenFile chosen(std::string name, std::string_view content)
{
    return core::ChosenFile{std::move(name), std::make_shared<const core::Bytes>(bytesOf(content))};
}

}  // namespace ferro::testing
