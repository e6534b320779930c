// Language loading and translation: placeholders, number forms, broken
// language files and the stored choice over the system language.
#include "services/Localization.h"

#include "FakeEngine.h"

#include <QDialogButtonBox>
#include <QLocale>
#include <QGuiApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ferro {
namespace {

using testing::FakeAssets;
using testing::FakeStorage;

// Drives start-up, loading, translation and switching of languages against storage and asset files
// held in memory. A test puts JSON tables into assets or a choice into storage, starts or loads a
// language, and then reads tr(), currentLanguage(), the number format or the layout direction. The
// current language belongs to the whole process, so the fixture begins each test with a new
// start-up. Parsed tables are kept until the next start-up, so a table changed after loading shows
// only after another start().
const QString kUpdateText =
    QStringLiteral("Version {v} is ready (you have {cur}). Download it and install it over this one; your files and "
                   "settings stay as they are.");

// Every test starts from a fresh start-up with English loaded.
class Localization : public ::testing::Test {
protected:
    // Storage is still empty here, so the preferred language decides and English is loaded.
    void SetUp() override { start({QStringLiteral("en-US")}); }

    void start(const QStringList& preferred) { QCoro::waitFor(initLocalization(storage, assets, preferred)); }
    // The file goes in first, then the start, then the load. With code "de" the table lands under
    // assets/l10n/de.json, the key the loader asks for.
    void useTable(const QByteArray& json, const QString& code = QStringLiteral("de"))
    {
        assets.files[QStringLiteral("assets/l10n/%1.json").arg(code)] = json;
        start({QStringLiteral("en-US")});  // a new start forgets parsed tables
        loadLanguage(code);
    }

    // New for each test, so the recorded writes and the load counts begin at zero.
    FakeStorage storage;
    FakeAssets assets;
};

// In English the text is both key and result, and only placeholders are worked on. Each occurrence
// of a name with a value is filled, so {v} twice gives "2 and 2 again"; a name without a value
// stays in its braces, and the number 700 is turned into text.
TEST_F(Localization, EnglishFillsPlaceholdersAndReturnsUnknownTextsAsWritten)
{
    const struct {
        QString text;
        QVariantMap values;
        QString expected;
    } cases[] = {
        {kUpdateText,
         {{"v", "1.0.5"}, {"cur", "1.0.4"}},
         "Version 1.0.5 is ready (you have 1.0.4). Download it and install it over this one; your files and "
         "settings stay as they are."},
        {"Not a key at all", {}, "Not a key at all"},
        {"{v} and {v} again", {{"v", "2"}}, "2 and 2 again"},
        {"Only {v} filled, {cur} stays", {{"v", "x"}}, "Only x filled, {cur} stays"},
        {"No values: {v}", {}, "No values: {v}"},
        {"Numbers as values: {n} MB", {{"n", 700}}, "Numbers as values: 700 MB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tr(c.text, c.values), c.expected) << c.text.toStdString();
    EXPECT_EQ(currentLanguage().code(), QStringLiteral("en"));
}

TEST_F(Localization, TranslatesWholeTextsAndNumberForms)
{
    useTable(R"({
        "Lock and save": "Sperren und speichern",
        "The file is larger than {n} MB.": "Die Datei ist größer als {n} MB.",
        "Version {v} is ready (you have {cur}).": "Version {v} ist bereit (Sie haben {cur}).",
        "Step {n} of 3": "Schritt {n} von 3"
    })");
    // A text that is no key is tried again with its first number as {n}. "Step 2 of 3" becomes
    // "Step {n} of 3", which is in the table, and the 2 returns in "Schritt 2 von 3". "Step 2 of
    // 4" becomes "Step {n} of 4", which is not, so the English text comes back. "1,048.5" counts
    // as one number.
    const struct {
        QString text;
        QVariantMap values;
        QString expected;
    } cases[] = {
        {"Lock and save", {}, "Sperren und speichern"},
        {"The file is larger than 700 MB.", {}, "Die Datei ist größer als 700 MB."},
        // The matched characters come back exactly as they stood.
        {"The file is larger than 1,048.5 MB.", {}, "Die Datei ist größer als 1,048.5 MB."},
        // A name in front makes it another text: no key, English.
        {"report.pdf is larger than 700 MB.", {}, "report.pdf is larger than 700 MB."},
        // Only the first number becomes {n}.
        {"Step 2 of 3", {}, "Schritt 2 von 3"},
        {"Step 2 of 4", {}, "Step 2 of 4"},
        // With values the number rule is not tried.
        {"The file is larger than 700 MB.", {{"x", "1"}}, "The file is larger than 700 MB."},
        {"Version {v} is ready (you have {cur}).",
         {{"v", "1.0.5"}, {"cur", "1.0.4"}},
         "Version 1.0.5 ist bereit (Sie haben 1.0.4)."},
        {"No digits here.", {}, "No digits here."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tr(c.text, c.values), c.expected) << c.text.toStdString();
        // The Qt-free layers reach the same table through the hook.
        TrValues values;
        // The overload without Qt takes pairs of plain strings, so the values are converted to
        // UTF-8 text first.
        for (auto it = c.values.constBegin(); it != c.values.constEnd(); ++it)
            values.emplace_back(it.key().toStdString(), it.value().toString().toStdString());
        // The view points into a temporary string that lives to the end of the full expression, so
        // it is valid for the call but must not be moved into a variable.
        EXPECT_EQ(ferro::tr(std::string_view(c.text.toStdString()), values), c.expected.toStdString())
            << c.text.toStdString();
    }

    // Leaving German must also end its number forms, so both texts come back as written.
    loadLanguage(QStringLiteral("en"));
    EXPECT_EQ(tr("The file is larger than 700 MB."), QStringLiteral("The file is larger than 700 MB."));
    EXPECT_EQ(tr("Lock and save"), QStringLiteral("Lock and save"));
}

TEST_F(Localization, BrokenLanguageFilesLeaveEnglishButKeepTheCode)
{
    // In order: an array instead of an object, values of the wrong type, an empty and a nested
    // value, JSON cut off in the middle, an empty file, and bytes that are not UTF-8.
    const QByteArray broken[] = {
        R"(["Lock and save", "Sperren und speichern"])",
        R"({"Lock and save": 1, "Remove": true})",
        R"({"Lock and save": "", "Remove": {"nested": "Entfernen"}})",
        R"({"Lock and save": "Sperren)",
        "",
        "\xff\xfe{}",
    };
    for (const QByteArray& json : broken) {
        // Starts anew each time; otherwise the table kept from the first broken file would answer
        // for the others.
        useTable(json);
        EXPECT_EQ(tr("Lock and save"), QStringLiteral("Lock and save")) << json.toStdString();
        EXPECT_EQ(tr("Remove"), QStringLiteral("Remove")) << json.toStdString();
        // Only the texts fall back to English, the chosen language itself stays.
        EXPECT_EQ(currentLanguage().code(), QStringLiteral("de"));
    }

    // No file at all.
    assets.files.clear();
    start({QStringLiteral("en-US")});
    // FakeAssets answers nullopt for a key it does not hold, which is the case of a missing file.
    loadLanguage(QStringLiteral("fr"));
    EXPECT_EQ(currentLanguage().code(), QStringLiteral("fr"));
    EXPECT_EQ(tr("Lock and save"), QStringLiteral("Lock and save"));
}

// A bad entry costs only itself: the number and the empty string fall back to English while the
// good neighbour is still translated.
TEST_F(Localization, MixedValuesKeepOnlyNonEmptyStrings)
{
    useTable(R"({"Lock and save": "Sperren und speichern", "Remove": 3, "Copy": ""})");
    EXPECT_EQ(tr("Lock and save"), QStringLiteral("Sperren und speichern"));
    EXPECT_EQ(tr("Remove"), QStringLiteral("Remove"));
    EXPECT_EQ(tr("Copy"), QStringLiteral("Copy"));
}

// The list is searched in order and only the language part counts, so pt-BR and pt-PT both give pt
// and script or region of zh do not matter. Entries that are not offered or not a locale, such as
// gsw-CH or "C", are passed over. When nothing fits, or the list is empty, English is the answer.
TEST(DefaultLanguage, FirstSupportedPreferredLanguage)
{
    const struct {
        QStringList preferred;
        const char* expected;
    } cases[] = {
        {{"fr-CA", "en-US"}, "fr"}, {{"gsw-CH", "de-DE"}, "de"},
        {{"nl-NL"}, "en"},          {{}, "en"},
        {{"pt-BR"}, "pt"},          {{"pt-PT"}, "pt"},
        {{"zh-Hant-TW"}, "zh"},     {{"zh-Hans"}, "zh"},
        {{"in-ID"}, "id"},           // deprecated code of Indonesian
        {{"iw-IL", "ar-EG"}, "ar"},  // Hebrew is not offered; the next one wins
        {{"C", "ur-PK"}, "ur"},     {{"not a locale", "sw"}, "sw"},
        {{"en_GB", "de"}, "en"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(defaultLanguage(c.preferred).toStdString(), c.expected) << c.preferred.join(',').toStdString();
}

TEST_F(Localization, StartUsesTheStoredChoiceOverTheSystem)
{
    assets.files[QStringLiteral("assets/l10n/de.json")] = R"({"Lock and save": "Sperren und speichern"})";
    assets.files[QStringLiteral("assets/l10n/fr.json")] = R"({"Lock and save": "Verrouiller et enregistrer"})";

    storage.stored = QStringLiteral("de");
    start({QStringLiteral("fr-FR")});
    EXPECT_EQ(currentLanguage().code(), QStringLiteral("de"));
    EXPECT_EQ(tr("Lock and save"), QStringLiteral("Sperren und speichern"));
    EXPECT_TRUE(languageMenuEnabled());

    // With no stored value the system's list decides, and fr-CA finds the table for fr.
    storage.stored.reset();
    start({QStringLiteral("fr-CA"), QStringLiteral("en-US")});
    EXPECT_EQ(currentLanguage().code(), QStringLiteral("fr"));
    EXPECT_EQ(tr("Lock and save"), QStringLiteral("Verrouiller et enregistrer"));

    // A stored code outside the list starts in English and stays stored.
    storage.stored = QStringLiteral("xx");
    // French is offered here but not taken: an unknown stored code leads to English, not to the
    // system language.
    start({QStringLiteral("fr-FR")});
    EXPECT_EQ(currentLanguage().code(), QStringLiteral("en"));
    EXPECT_EQ(storage.stored, QStringLiteral("xx"));
    // Covers all the start-ups of this test, since the fake storage keeps every write.
    EXPECT_TRUE(storage.writes.isEmpty()) << "start-up never writes the choice";
}

TEST_F(Localization, FailingStorageCountsAsNoChoice)
{
    // The two ways to fail: the call itself throws, or it returns a future that ends in an error.
    for (auto failure : {FakeStorage::Failure::throwOnCall, FakeStorage::Failure::answerError}) {
        // A read that got through would give German, so English and then French show that the
        // system language was used.
        storage.stored = QStringLiteral("de");
        storage.readFailure = failure;
        start({QStringLiteral("en-US")});
        EXPECT_EQ(currentLanguage().code(), QStringLiteral("en"));
        start({QStringLiteral("fr-FR")});
        EXPECT_EQ(currentLanguage().code(), QStringLiteral("fr"));
    }
}

TEST_F(Localization, StorageThatNeverAnswersStartsTheSystemLanguageAfterABoundedWait)
{
    // Set after SetUp has run, so only the next start meets the silent storage.
    storage.readFailure = FakeStorage::Failure::neverAnswers;
    start({QStringLiteral("fr-FR")});  // returns: the wait is bounded
    EXPECT_EQ(currentLanguage().code(), QStringLiteral("fr"));

    // The answer arriving after start-up went on changes nothing.
    storage.answerLate(QStringLiteral("de"));
    // Gives a continuation still waiting for the answer the chance to run before the language is
    // checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(currentLanguage().code(), QStringLiteral("fr"));
}

// A default-constructed QLocale follows the application's default, so this shows that loading a
// language sets it, here even without a table. Spanish does not group four-digit numbers, hence
// "1234,5" with no separator.
TEST_F(Localization, NumberFormatsFollowTheChosenLanguage)
{
    const struct {
        const char* code;
        const char* formatted;
    } cases[] = {{"de", "1.234,5"}, {"en", "1,234.5"}, {"es", "1234,5"}};
    for (const auto& c : cases) {
        loadLanguage(QString::fromLatin1(c.code));
        EXPECT_EQ(QLocale().toString(1234.5, 'f', 1), QString::fromLatin1(c.formatted)) << c.code;
    }
}

TEST_F(Localization, SetLanguageStoresWhatWasLoadedAndIgnoresWriteFailures)
{
    assets.files[QStringLiteral("assets/l10n/ar.json")] = R"({"Lock and save": "قفل وحفظ"})";
    // Attached after the start in SetUp, so it counts only the switches made below.
    QSignalSpy changes(&currentLanguage(), &CurrentLanguage::changed);

    QCoro::waitFor(setLanguage(QStringLiteral("ar")));
    EXPECT_EQ(storage.stored, QStringLiteral("ar"));
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);
    EXPECT_TRUE(currentLanguage().rightToLeft());
    EXPECT_EQ(tr("Lock and save"), QStringLiteral("قفل وحفظ"));

    QCoro::waitFor(setLanguage(QStringLiteral("en")));
    EXPECT_EQ(storage.stored, QStringLiteral("en"));
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(tr("Lock and save"), QStringLiteral("Lock and save"));
    // Fatal because the next line reads the first entry.
    ASSERT_EQ(changes.count(), 2);
    EXPECT_EQ(changes.at(0).at(0).toString(), QStringLiteral("ar"));

    QCoro::waitFor(setLanguage(QStringLiteral("klingon")));  // falls back to English
    // The code that was really loaded is stored, not the unknown one that was asked for.
    EXPECT_EQ(storage.writes.last(), QStringLiteral("en"));

    QCoro::waitFor(setLanguage(QStringLiteral("ur")));  // no file, still right-to-left
    // The direction comes from the language code, as there is no table for ur.
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);

    // Neither kind of write failure may leave setLanguage as an exception or undo the switch.
    for (auto failure : {FakeStorage::Failure::throwOnCall, FakeStorage::Failure::answerError}) {
        storage.writeFailure = failure;
        QCoro::waitFor(setLanguage(QStringLiteral("ar")));
        EXPECT_EQ(currentLanguage().code(), QStringLiteral("ar"));
    }
    // Language and layout direction outlive the fixture, so the test puts back English and
    // left-to-right.
    QCoro::waitFor(setLanguage(QStringLiteral("en")));
}

TEST_F(Localization, TablesAreReadOnce)
{
    assets.files[QStringLiteral("assets/l10n/de.json")] = R"({"Remove": "Entfernen"})";
    // German is asked for three times with other languages in between, so the single read shows
    // that its table survives a switch.
    for (const char* code : {"de", "en", "de", "ja", "de"})
        loadLanguage(QString::fromLatin1(code));
    EXPECT_EQ(assets.loads.value(QStringLiteral("assets/l10n/de.json")), 1);
    EXPECT_EQ(assets.loads.value(QStringLiteral("assets/l10n/en.json")), 0) << "English needs no file";
    EXPECT_EQ(tr("Remove"), QStringLiteral("Entfernen"));
}

// This label comes from Qt's own translations; the assets hold no table here.
TEST_F(Localization, QtOwnTextsFollowTheLanguage)
{
    loadLanguage(QStringLiteral("de"));
    QDialogButtonBox german(QDialogButtonBox::Cancel);
    EXPECT_EQ(german.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Abbrechen"));
    loadLanguage(QStringLiteral("en"));
    QDialogButtonBox english(QDialogButtonBox::Cancel);
    EXPECT_EQ(english.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancel"));
}

TEST_F(Localization, WorkersTranslateWhileTheLanguageChanges)
{
    assets.files[QStringLiteral("assets/l10n/de.json")] = R"({"Remove": "Entfernen"})";
    // Both values are shared between the threads, so they are atomic.
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread worker([&] {
        while (!stop.load()) {
            const std::string text = ferro::tr(std::string_view("Remove"));
            // Either text is right, depending on the moment; anything else would mean that the
            // worker saw a table in the middle of a change. The worker only counts, and the check
            // follows after the join.
            if (text != "Remove" && text != "Entfernen")
                ++wrong;
        }
    });
    // Even rounds load German and odd ones English, so the last round, 399, leaves English behind.
    for (int i = 0; i < 400; ++i)
        loadLanguage(QString::fromLatin1(i % 2 ? "en" : "de"));
    // Must come before join(), which would otherwise wait forever for the worker's loop.
    stop = true;
    worker.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace ferro
