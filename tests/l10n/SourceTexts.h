// Finds the English texts the program hands to the translation: string
// literals passed to tr(...) (ferro::tr, the Qt-free hook, or an unqualified
// call) and to showMessage(...), which translates what it is given.
#pragma once

#include <QString>

#include <map>
#include <set>

namespace ferro::l10n {

// Text -> the first source file (relative to root) that uses it.
std::map<QString, QString> translatedLiterals(const QString& appFolder, const QString& root);

// The C++ source with comments blanked out; literals stay as they are, so a
// "//" inside a text does not start a comment.
QString withoutComments(const QString& source);

// Every literal text passed to tr or showMessage in one source, adjacent
// literals joined and escapes decoded.
std::set<QString> literalsIn(const QString& source);

// "{name}" placeholders of a text.
std::set<QString> placeholdersOf(const QString& text);

// The key under which the translation finds a text with one number in it:
// the first run of a digit followed by digits, commas and dots becomes "{n}".
// Empty when the text has no digit.
QString numberForm(const QString& text);

}  // namespace ferro::l10n
