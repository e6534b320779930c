// Interface languages: the translating tr, the language list, the stored choice.
//
// English texts are the source texts. A language file maps each English text,
// exactly as the program passes it to tr, to its translation. The tables live
// in the assets ("assets/l10n/<code>.json", none for English) and are swapped
// as a whole on every language load, so tr may be called from any thread
// (background jobs translate the errors they raise).
//
// Inside QObject subclasses an unqualified tr(...) is QObject::tr: always write
// ferro::tr(...) for our own texts.
#pragma once

#include "common/Tr.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <array>
#include <chrono>

namespace ferro::engine {
class AppHost;
class AssetLoader;
class Messenger;
}  // namespace ferro::engine

namespace ferro {

// Qt-side overloads of the tr hook (common/Tr.h). Values fill "{name}"
// placeholders in the map's order; a value that is not text is written in its
// usual text form.
QString tr(const char* text, const QVariantMap& values = {});
QString tr(const QString& text, const QVariantMap& values = {});

struct SupportedLanguage {
    const char* code;
    const char* nativeName;  // UTF-8, never translated
    bool rightToLeft;
};

// The order of the language menu; the first entry is the fallback.
inline constexpr std::array<SupportedLanguage, 17> SUPPORTED_LANGUAGES{{
    {"en", "English", false},
    {"ar", "العربية", true},
    {"bn", "বাংলা", false},
    {"de", "Deutsch", false},
    {"es", "Español", false},
    {"fr", "Français", false},
    {"hi", "हिन्दी", false},
    {"id", "Bahasa Indonesia", false},
    {"ja", "日本語", false},
    {"ko", "한국어", false},
    {"pt", "Português", false},
    {"ru", "Русский", false},
    {"sw", "Kiswahili", false},
    {"tr", "Türkçe", false},
    {"ur", "اردو", true},
    {"vi", "Tiếng Việt", false},
    {"zh", "中文", false},
}};

// The one key this application keeps in the secure storage.
inline constexpr const char* LANGUAGE_KEY = "ov.lang.v1";
// Messaging channel of the secure storage plug-in.
inline constexpr const char* kStorageChannel = "ferro/secure_storage";
// How long start-up waits for the stored language before it goes on in the
// system language: long enough for a slow keyring, short enough not to look hung.
inline constexpr std::chrono::milliseconds kStoredLanguageWait{2000};

// The observable holder of the current language code ("en" at first).
class CurrentLanguage : public QObject {
    Q_OBJECT
public:
    static CurrentLanguage& instance();
    QString code() const { return m_code; }
    bool rightToLeft() const;
    // Emits changed(code) when the code differs from the current one.
    void set(const QString& code);
signals:
    void changed(const QString& code);

private:
    QString m_code = QStringLiteral("en");
};

CurrentLanguage& currentLanguage();
// The language menu is offered once initLocalization has run.
bool languageMenuEnabled();

// The system's preferred locales, most preferred first (e.g. "fr-CA").
QStringList systemPreferredLocales();

// The first preferred locale whose language is supported, region and script
// ignored and deprecated codes mapped to current ones ("in" is "id"); "en"
// when none is.
QString defaultLanguage(const QStringList& preferredLocales = systemPreferredLocales());

// Start-up: installs the translating tr, reads the stored choice (any failure
// counts as none), falls back to defaultLanguage and loads that language.
QCoro::Task<> initLocalization(engine::Messenger& messenger, engine::AssetLoader& assets,
                               QStringList preferredLocales = systemPreferredLocales());
QCoro::Task<> initLocalization(engine::AppHost& host);

// Makes code the current language: its table (English for an unknown code or a
// missing or broken file), Qt's own texts and the layout direction, then
// currentLanguage. Parsed tables are kept for the next switch.
void loadLanguage(const QString& code);

// loadLanguage, then stores the loaded code for the next start; a storage
// failure is ignored.
QCoro::Task<> setLanguage(const QString& code);

}  // namespace ferro
