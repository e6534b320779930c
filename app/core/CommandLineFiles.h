// The files the application was started with: a double-click on a locked file
// in the file manager runs `ferro_lock FILE.age`, "Open with" on a selection
// runs it with several files.
#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace ferro::core {

class AppController;

// The sentence shown when a file given on the command line cannot be read
// (missing, a folder, no permission), naming it: an English source text with
// the placeholder {name}, translated by the raiser.
inline constexpr const char* kArgumentUnreadable =
    "“{name}” could not be opened. Check that it exists and that you may read it.";

// An age file by its name (".age", any case) or by its first bytes (the
// binary or the armored header line). Reads at most a few bytes, and only
// from a regular file, so a pipe given by mistake cannot stall the start.
bool looksLikeAgeFile(const QString& path);

// Chooses the given files as if the user had picked them: one age file in
// Unlock mode, anything else in Lock mode, with the limits of the pickers.
// Returns the translated text to show as a transient message when the choice
// is refused (a limit, or a file that cannot be read, by its name), and
// nothing otherwise.
// No arguments: nothing changes.
QCoro::Task<std::optional<QString>> openCommandLineFiles(AppController& controller, QStringList paths);

}  // namespace ferro::core
