// Every text the program hands to the translation must be a key of every
// language file, and each translation must keep its key's placeholders. A new
// text without translations fails here with the list of what is missing.
#include "SourceTexts.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace ferro::l10n {
namespace {

// The build passes this folder as a string literal. Paths are made by adding "/..." to it, and
// translatedLiterals cuts its length plus one slash off each file path, so it is expected without
// a closing slash.
const QString kRoot = QStringLiteral(FERRO_SOURCE_DIR);

// Keep the codes in alphabetical order: the last test compares them with a sorted folder listing.
// Each code is both the name of a JSON file and the end of a test name, which gtest limits to
// letters, digits and underscores. English is absent because its texts are the keys.
const char* const kLanguages[] = {"ar", "bn", "de", "es", "fr", "hi", "id", "ja",
                                  "ko", "pt", "ru", "sw", "tr", "ur", "vi", "zh"};

// Writes line breaks as a visible \n, so each text stays on one line of the failure list.
std::string show(const QString& text)
{
    return (QLatin1Char('"') + QString(text).replace(QLatin1Char('\n'), QStringLiteral("\\n")) + QLatin1Char('"'))
        .toStdString();
}

TEST(SourceScan, FindsTranslatedLiteralsOnly)
{
    const QString code = QStringLiteral(R"cpp(
        // tr("In a comment") is not code.
        /* showMessage(this, "Nor in a block comment") */
        auto a = ferro::tr("Lock and save");
        auto b = tr(QStringLiteral("Wrapped"));
        auto c = ferro::tr("Version {v} is ready "
                           "(you have {cur}).", {{"v", v}, {"cur", cur}});
        showMessage(this, "Locked file saved.");
        showMessage(this, ferro::tr("Twice"));
        auto d = QString("https://example/tr(\"no\")");
        auto e = str("Not tr");
        auto f = tr(name + " is larger than");
        auto g = ferro::tr("Say \"hi\"\n");
        auto h = tr(R"raw(tr("inside a raw literal"))raw");
    )cpp");
    // str( fails the word boundary before tr, and tr(name + ... has no literal directly after the
    // parenthesis or after a comma. "Twice" is found through the inner tr, because the pattern for
    // showMessage cannot cross a parenthesis.
    const std::set<QString> expected{
        QStringLiteral("Lock and save"),
        QStringLiteral("Wrapped"),
        QStringLiteral("Version {v} is ready (you have {cur})."),
        QStringLiteral("Locked file saved."),
        QStringLiteral("Twice"),
        QStringLiteral("Say \"hi\"\n"),
    };
    EXPECT_EQ(literalsIn(code), expected);
    EXPECT_EQ(numberForm(QStringLiteral("Choose up to 500 files at a time.")),
              QStringLiteral("Choose up to {n} files at a time."));
    // Commas and dots belong to the number, so 1,048.5 is one match; the 7 stays because only the
    // first number is replaced.
    EXPECT_EQ(numberForm(QStringLiteral("1,048.5 MB and 7")), QStringLiteral("{n} MB and 7"));
    EXPECT_TRUE(numberForm(QStringLiteral("No digits")).isEmpty());
}

class LanguageFile : public ::testing::TestWithParam<const char*> {
protected:
    // A fatal failure here makes gtest skip the test body, so the tests below can rely on a parsed
    // object.
    void SetUp() override
    {
        QFile file(kRoot + QStringLiteral("/assets/l10n/%1.json").arg(QLatin1String(GetParam())));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
        // An array at the top level is valid JSON and passes the check above, yet it would give an
        // empty object with nothing to look up.
        ASSERT_TRUE(document.isObject()) << "the top level must be one object";
        m_object = document.object();
    }

    QJsonObject m_object;
};

// Texts that reach tr through a constant or a helper (an error table, a
// menu's label list) are not literal tr calls; the curated list of interface
// texts names them.
void addCuratedTexts(std::map<QString, QString>& texts)
{
    for (const char* list : {"tools/l10n/source-texts.json", "tools/l10n/additions.json"}) {
        QFile file(kRoot + QLatin1Char('/') + QLatin1String(list));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonArray array = QJsonDocument::fromJson(file.readAll()).array();
        for (const QJsonValue& text : array) {
            // emplace keeps an entry that is already there, so a text also found in the sources is
            // reported with its source file, not with the list.
            if (text.isString() && !text.toString().isEmpty())
                texts.emplace(text.toString(), QLatin1String(list));
        }
    }
}

TEST_P(LanguageFile, HasEveryTextTheProgramTranslates)
{
    auto texts = translatedLiterals(kRoot + QStringLiteral("/app"), kRoot);
    // Checked before the curated texts go in, since those would hide an empty scan.
    ASSERT_FALSE(texts.empty()) << "no tr() call found under app/: the scan is broken";
    addCuratedTexts(texts);

    std::string missing;
    int count = 0;
    for (const auto& [text, where] : texts) {
        if (m_object.contains(text))
            continue;
        // A text with a number built in is found under its "{n}" form.
        const QString numbered = numberForm(text);
        if (!numbered.isEmpty() && m_object.contains(numbered))
            continue;
        ++count;
        missing += "\n  " + show(text) + "   (" + where.toStdString() + ")";
    }
    EXPECT_EQ(count, 0) << GetParam() << ".json lacks " << count << " text(s):" << missing;
}

TEST_P(LanguageFile, TranslationsAreTextsWithTheKeysPlaceholders)
{
    std::string wrong;
    for (auto it = m_object.constBegin(); it != m_object.constEnd(); ++it) {
        if (!it.value().isString() || it.value().toString().trimmed().isEmpty()) {
            wrong += "\n  not a non-empty text: " + show(it.key());
            continue;
        }
        const QString translation = it.value().toString();
        // The sets ignore order and repeats: a translation may put {cur} before {v}, but one that
        // drops, renames or adds a placeholder is reported.
        if (placeholdersOf(it.key()) != placeholdersOf(translation))
            wrong += "\n  placeholders differ: " + show(it.key()) + " -> " + show(translation);
    }
    EXPECT_TRUE(wrong.empty()) << GetParam() << ".json:" << wrong;
}

INSTANTIATE_TEST_SUITE_P(AllLanguages, LanguageFile, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) { return std::string(info.param); });

TEST(LanguageFiles, OneFilePerLanguageAndNoneForEnglish)
{
    QStringList expected;
    for (const char* code : kLanguages)
        expected << QString::fromLatin1(code) + QStringLiteral(".json");
    QStringList present =
        QDir(kRoot + QStringLiteral("/assets/l10n")).entryList({QStringLiteral("*.json")}, QDir::Files);
    present.sort();
    // Equality works both ways: a language without a file fails, and so does a stray file such as
    // en.json.
    EXPECT_EQ(present, expected);
}

}  // namespace
}  // namespace ferro::l10n
