// Interface languages: the translating tr, the language list, the stored choice.
// (Implemented in Localization.cpp.)
//
// Inside QObject subclasses an unqualified tr(...) is QObject::tr: always write
// ferro::tr(...) for our own texts.
#pragma once

#include "common/Tr.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <array>

namespace ferro::engine {
class AppHost;
}

namespace ferro {

// Qt-side overloads of the tr hook (common/Tr.h). Values fill "{name}"
// placeholders in the map's order.
QString tr(const char* text, const QVariantMap& values = {});
QString tr(const QString& text, const QVariantMap& values = {});

struct SupportedLanguage {
    const char* code;
    const char* nativeName;  // UTF-8, never translated
    bool rightToLeft;
};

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

inline constexpr const char* LANGUAGE_KEY = "ov.lang.v1";

// The observable holder of the current language code ("en" at first).
class CurrentLanguage : public QObject {
    Q_OBJECT
public:
    static CurrentLanguage& instance();
    QString code() const { return m_code; }
    bool rightToLeft() const;
    void set(const QString& code);  // emits changed(code)
signals:
    void changed(const QString& code);

private:
    QString m_code = QStringLiteral("en");
};

CurrentLanguage& currentLanguage();
bool languageMenuEnabled();

}  // namespace ferro
