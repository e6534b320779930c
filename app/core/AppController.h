// The one application state object. Screens read its fields through the
// getters, call its operations, and refresh themselves on changed().
//
// Everything here runs on the interface thread; nothing is locked. The heavy
// operations (lock, unlock) hand their work to runInBackground and keep the
// interface responsive while it runs; `busy` is the only guard against
// overlapping runs.
//
// The operations are split by aspect:
//   AppController.cpp          fields, selectMode, startOver, loadSample,
//                              setPasswords, totalSize, passwordsMatch
//   AppController.lock.cpp     addFiles, removeFileAt, canLock, lockedFileName, lock
//   AppController.unlock.cpp   setLockedFile, unlock, unlockedFileName
//   AppController.password.cpp passwordStrength
//   AppController.extract.cpp  extract, cancelExtraction
#pragma once

#include "core/ValueTypes.h"

#include <QCoroTask>

#include <functional>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ferro::core {

enum class Strength;  // core/PasswordTools.h

class AppController : public QObject {
    Q_OBJECT
public:
    explicit AppController(QObject* parent = nullptr);
    ~AppController() override;

    // The base name of a multi-file lock before the user edits it.
    static inline const QString kDefaultOutputName = QStringLiteral("locked-files");

    // ---- Fields -----------------------------------------------------------
    AppMode mode() const { return m_mode; }
    // The files chosen for locking, in the order they were added.
    const std::vector<ChosenFile>& files() const { return m_files; }
    // The file chosen for unlocking.
    const std::optional<ChosenFile>& lockedFile() const { return m_lockedFile; }
    const QString& password() const { return m_password; }
    const QString& confirmPassword() const { return m_confirmPassword; }
    // Base name of the locked file when several files are locked together.
    const QString& outputName() const { return m_outputName; }
    // The name field writes this on every keystroke; no notification follows.
    void setOutputName(const QString& name) { m_outputName = name; }
    bool busy() const { return m_busy; }
    // Final, already translated (or deliberately untranslated) texts: show as is.
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<QString>& notice() const { return m_notice; }
    const std::optional<LockResult>& lockResult() const { return m_lockResult; }
    const std::optional<UnlockResult>& unlockResult() const { return m_unlockResult; }

    // ---- Simple operations (AppController.cpp) ----------------------------
    void selectMode(AppMode mode);
    void startOver();
    // Starts over in lock mode with the built-in 78-byte sample text file.
    void loadSample();
    void setPasswords(const QString& password, const QString& confirmation);
    // A save of a result failed: the message is shown as an error notice
    // and the result stays, so it can be saved elsewhere.
    void reportSaveFailure(const QString& message);
    std::int64_t totalSize() const;
    bool passwordsMatch() const;

    // ---- Locking (AppController.lock.cpp) ---------------------------------
    void addFiles(const std::vector<ChosenFile>& newFiles);
    void removeFileAt(int position);
    // Undoes a removal: file goes back to position (or the end), unless an
    // equal file was chosen again meanwhile; the limits of addFiles apply.
    void restoreFileAt(int position, const ChosenFile& file);
    bool canLock() const;
    QString lockedFileName() const;
    // Encrypts and re-checks on a background worker. Empty when the
    // preconditions fail or a UserFacingError ended the run (then `error` holds
    // its message); any other exception is raised again to the awaiting caller.
    QCoro::Task<std::optional<LockResult>> lock();

    // ---- Unlocking (AppController.unlock.cpp) -----------------------------
    void setLockedFile(const ChosenFile& file);
    // The password belongs to the Unlock screen and is not kept here.
    QCoro::Task<std::optional<UnlockResult>> unlock(const QString& password);
    QString unlockedFileName() const;

    // ---- Extracting an unlocked ZIP (AppController.extract.cpp) -----------
    // Where an extraction stands while it runs.
    struct ExtractionProgress {
        QString name;           // the entry being written
        double fraction = 0.0;  // of all bytes, 0 to 1
    };
    // What the last extraction of this unlock made.
    struct Extracted {
        QString folder;
        int files = 0;
    };
    const std::optional<ExtractionProgress>& extraction() const { return m_extraction; }
    const std::optional<Extracted>& extracted() const { return m_extracted; }
    // Extracts the unlocked ZIP into a new folder in parentFolder, named after
    // the locked file ("photos", or "photos (2)" when taken), on a background
    // worker. A failure sets `error`; a cancel sets `notice`; either way
    // nothing of the extraction stays on disk.
    QCoro::Task<> extract(QString parentFolder);
    void cancelExtraction();

    // ---- Password tools (AppController.password.cpp) ----------------------
    Strength passwordStrength() const;

    // The sample file of loadSample(): three lines of ASCII, 78 bytes.
    static ChosenFile sampleFile();

signals:
    // One notification per operation, after its fields changed. Direct
    // connections run synchronously in connection order.
    void changed();

private:
    // Tests define this to put the controller into states that would otherwise
    // need a real lock or unlock run.
    friend struct AppControllerTestAccess;

    // The common shape of lock and unlock: busy on, error cleared, notify, a
    // 30 ms pause so the busy state is drawn, then the job on a background
    // worker. Gives the job's bytes, or nothing after a UserFacingError (then
    // error is set, busy is off and listeners were told). Any other exception
    // turns busy off, notifies and propagates. inputsVersion is the counter
    // of the inputs the job was made from: when it moved while the job ran,
    // the run is dropped (dropStaleRun) and nothing comes back either. On
    // success busy stays on: the caller stores its result, then clears busy
    // and notifies.
    QCoro::Task<std::optional<SharedBytes>> runHeavyJob(std::function<Bytes()> job, const std::uint64_t& inputsVersion);

    // What startOver() empties: inputs, passwords, results and messages
    // (mode and output name stay). Does not notify.
    void clearSession();

    // Ends a heavy run whose inputs changed while it ran: its result would
    // describe inputs that are no longer shown, so nothing is stored or
    // offered; the user starts it again. Turns busy off and notifies.
    void dropStaleRun();

    // Counted up by every change of the lock inputs (files, passwords) and of
    // the unlock input (the locked file). A run compares the count at its
    // start and end to tell whether its result still matches what is shown.
    std::uint64_t m_lockInputsVersion = 0;
    std::uint64_t m_unlockInputsVersion = 0;

    AppMode m_mode = AppMode::lock;
    std::vector<ChosenFile> m_files;
    std::optional<ChosenFile> m_lockedFile;
    QString m_password;
    QString m_confirmPassword;
    QString m_outputName = kDefaultOutputName;
    bool m_busy = false;
    std::optional<QString> m_error;
    std::optional<QString> m_notice;
    std::optional<LockResult> m_lockResult;
    std::optional<UnlockResult> m_unlockResult;
    std::optional<ExtractionProgress> m_extraction;
    std::optional<Extracted> m_extracted;
    // Set by cancelExtraction, read by the worker.
    std::shared_ptr<std::atomic<bool>> m_cancelExtraction;
};

}  // namespace ferro::core
