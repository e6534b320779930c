// The translating tr over the language tables from the assets, the list of
// interface languages and the stored choice among them.
#include "services/Localization.h"

#include "ferro/engine/AppHost.h"
#include "ferro/engine/AssetLoader.h"
#include "ferro/engine/Messenger.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QGuiApplication>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QFutureWatcher>
#include <QLocale>
#include <QPromise>
#include <QTimer>
#include <QTranslator>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ferro {

namespace {

// Heterogeneous lookup, so tr(std::string_view) needs no key copy.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// QString keys hashed as UTF-16 code units with the standard library's hash,
// which costs a fraction of qHash's seeded AES hash on short texts.
struct QtTextHash {
    std::size_t operator()(const QString& text) const
    {
        return std::hash<std::u16string_view>{}(
            std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size())));
    }
};

// One language's translations, kept twice: UTF-8 for the Qt-free layers and
// QString for the screens, so neither side converts on a hit.
struct Table {
    std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> utf8;
    std::unordered_map<QString, QString, QtTextHash> qt;
    bool empty() const { return utf8.empty(); }
};

// Every table ever built stays alive until the process ends (one per language
// at most in a run), so readers on any thread take the current one with a
// single atomic load and never count references. A table is never edited
// once published.
std::vector<std::unique_ptr<const Table>>& tableStore()
{
    static auto* store = new std::vector<std::unique_ptr<const Table>>;
    return *store;
}

const Table* keep(std::unique_ptr<const Table> table)
{
    tableStore().push_back(std::move(table));
    return tableStore().back().get();
}

const Table* emptyTable()
{
    static const Table* empty = keep(std::make_unique<const Table>());
    return empty;
}

std::atomic<const Table*> g_table{emptyTable()};
// Whether the translating tr is installed: the Qt overloads then read the
// table directly instead of going through the hook.
std::atomic<bool> g_translating{false};

bool g_languageMenuEnabled = false;

// Interface-thread state, set by initLocalization.
engine::Messenger* g_messenger = nullptr;
engine::AssetLoader* g_assets = nullptr;
QHash<QString, const Table*> g_tableCache;  // parsed tables of g_assets, by code
QTranslator* g_qtTranslator = nullptr;

const std::string* find(const Table& table, std::string_view text)
{
    const auto it = table.utf8.find(text);
    return it == table.utf8.end() ? nullptr : &it->second;
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to)
{
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// A message with one number built in ("The file is larger than 700 MB.") is
// looked up under its "{n}" form: the first run of a digit followed by digits,
// commas and dots becomes "{n}".
const std::string* findNumberForm(const Table& table, std::string_view text, std::string_view& number)
{
    std::size_t start = 0;
    while (start < text.size() && !isAsciiDigit(text[start]))
        ++start;
    if (start == text.size())
        return nullptr;
    std::size_t end = start + 1;
    while (end < text.size() && (isAsciiDigit(text[end]) || text[end] == ',' || text[end] == '.'))
        ++end;
    number = text.substr(start, end - start);
    std::string key;
    key.reserve(text.size() + 3);
    key.append(text.substr(0, start)).append("{n}").append(text.substr(end));
    return find(table, key);
}

// findNumberForm for the screens' QString texts; the translation with the
// matched characters in place of every "{n}", or nothing.
std::optional<QString> translateNumberForm(const Table& table, const QString& text)
{
    auto isDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    qsizetype start = 0;
    while (start < text.size() && !isDigit(text[start]))
        ++start;
    if (start == text.size())
        return std::nullopt;
    qsizetype end = start + 1;
    while (end < text.size() && (isDigit(text[end]) || text[end] == QLatin1Char(',') || text[end] == QLatin1Char('.')))
        ++end;
    const auto found = table.qt.find(text.left(start) + QStringLiteral("{n}") + text.mid(end));
    if (found == table.qt.end())
        return std::nullopt;
    return QString(found->second).replace(QStringLiteral("{n}"), text.mid(start, end - start));
}

std::string translate(std::string_view text, const TrValues& values)
{
    const Table* table = g_table.load(std::memory_order_acquire);
    const std::string* found = find(*table, text);
    if (!found && values.empty() && !table->empty()) {
        std::string_view number;
        if (const std::string* numbered = findNumberForm(*table, text, number))
            return replaceAll(*numbered, "{n}", number);
    }
    return fillPlaceholders(found ? *found : std::string(text), values);
}

void installTranslatingTr()
{
    setTrImplementation(&translate);
    g_translating.store(true, std::memory_order_release);
}

TrValues toTrValues(const QVariantMap& values)
{
    TrValues out;
    out.reserve(values.size());
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        out.emplace_back(it.key().toStdString(), it.value().toString().toStdString());
    return out;
}

const SupportedLanguage& languageFor(const QString& code)
{
    for (const SupportedLanguage& language : SUPPORTED_LANGUAGES) {
        if (code == QLatin1String(language.code))
            return language;
    }
    return SUPPORTED_LANGUAGES.front();
}

// Members whose value is not a non-empty string are left out, so their
// English text shows. Anything but a top-level object gives an empty table.
std::unique_ptr<const Table> parseTable(const QByteArray& json)
{
    auto table = std::make_unique<Table>();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return table;
    const QJsonObject object = document.object();
    table->utf8.reserve(object.size());
    table->qt.reserve(object.size());
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it.value().isString())
            continue;
        const QString translation = it.value().toString();
        if (translation.isEmpty())
            continue;
        table->utf8.emplace(it.key().toStdString(), translation.toStdString());
        table->qt.emplace(it.key(), translation);
    }
    return table;
}

const Table* tableFor(const SupportedLanguage& language)
{
    const QString code = QString::fromLatin1(language.code);
    if (code == QLatin1String("en") || !g_assets)
        return emptyTable();
    if (const auto cached = g_tableCache.constFind(code); cached != g_tableCache.constEnd())
        return *cached;
    const std::optional<QByteArray> json = g_assets->load(QStringLiteral("assets/l10n/%1.json").arg(code));
    const Table* table = json ? keep(parseTable(*json)) : emptyTable();
    g_tableCache.insert(code, table);
    return table;
}

// Qt's own texts (standard buttons, context menus, file dialogs) in the
// language, where Qt ships a translation for it.
void loadQtTranslation(const SupportedLanguage& language)
{
    if (!QCoreApplication::instance())
        return;
    if (g_qtTranslator) {
        QCoreApplication::removeTranslator(g_qtTranslator);
        delete g_qtTranslator;
        g_qtTranslator = nullptr;
    }
    if (std::string_view(language.code) == "en")
        return;
    auto translator = std::make_unique<QTranslator>();
    // The locale's own fallbacks find qtbase_pt_BR for "pt" and qtbase_zh_CN for "zh".
    if (translator->load(QLocale(QString::fromLatin1(language.code)), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        g_qtTranslator = translator.release();
        QCoreApplication::installTranslator(g_qtTranslator);
    }
}

// Number formats, dates and the locale-aware parts of Qt's dialogs follow the
// chosen language, not the system's.
void applyDefaultLocale(const SupportedLanguage& language)
{
    QLocale::setDefault(QLocale(QString::fromLatin1(language.code)));
}

void applyLayoutDirection(const SupportedLanguage& language)
{
    // Set explicitly: Qt would otherwise guess the direction from whichever
    // translator it loaded, and there is none for Urdu.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::setLayoutDirection(language.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
}

// True when the future finished within the wait. Never blocks the thread:
// a one-shot promise is finished by whichever comes first, the answer or the
// timer, and is awaited instead.
QCoro::Task<bool> answeredInTime(const QFuture<QVariant>& future, std::chrono::milliseconds wait)
{
    if (future.isFinished())
        co_return true;
    auto gate = std::make_shared<QPromise<void>>();
    gate->start();
    QFuture<void> opened = gate->future();
    auto* watcher = new QFutureWatcher<QVariant>();
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    // finish() is idempotent, so the later of the two is a no-op.
    QObject::connect(watcher, &QFutureWatcherBase::finished, timer, [gate] { gate->finish(); });
    QObject::connect(timer, &QTimer::timeout, timer, [gate] { gate->finish(); });
    watcher->setFuture(future);
    timer->start(wait);
    co_await opened;
    timer->stop();
    timer->deleteLater();
    watcher->deleteLater();
    co_return future.isFinished();
}

}  // namespace

QString tr(const char* text, const QVariantMap& values)
{
    return tr(QString::fromUtf8(text), values);
}

QString tr(const QString& text, const QVariantMap& values)
{
    if (!g_translating.load(std::memory_order_acquire)) {
        // Before start-up the hook only fills placeholders.
        return QString::fromStdString(ferro::tr(std::string_view(text.toStdString()), toTrValues(values)));
    }
    // The same steps as translate(), on QString, so the screens never convert.
    const Table* table = g_table.load(std::memory_order_acquire);
    const auto found = table->qt.find(text);
    if (found == table->qt.end() && values.isEmpty() && !table->empty()) {
        if (std::optional<QString> numbered = translateNumberForm(*table, text))
            return *numbered;
    }
    QString result = found != table->qt.end() ? found->second : text;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        result.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), it.value().toString());
    return result;
}

CurrentLanguage& CurrentLanguage::instance()
{
    static CurrentLanguage* holder = new CurrentLanguage;  // lives for the whole process
    return *holder;
}

bool CurrentLanguage::rightToLeft() const
{
    return languageFor(m_code).rightToLeft;
}

void CurrentLanguage::set(const QString& code)
{
    if (code == m_code)
        return;
    m_code = code;
    emit changed(m_code);
}

CurrentLanguage& currentLanguage()
{
    return CurrentLanguage::instance();
}

bool languageMenuEnabled()
{
    return g_languageMenuEnabled;
}

QStringList systemPreferredLocales()
{
    return QLocale::system().uiLanguages();
}

QString defaultLanguage(const QStringList& preferredLocales)
{
    for (const QString& name : preferredLocales) {
        // QLocale maps deprecated codes ("in", "iw") to their current ones and
        // drops script and region; an unknown name gives the C locale.
        const QLocale locale(name);
        if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage)
            continue;
        const QString code = QLocale::languageToCode(locale.language());
        for (const SupportedLanguage& language : SUPPORTED_LANGUAGES) {
            if (code == QLatin1String(language.code))
                return code;
        }
    }
    return QStringLiteral("en");
}

void loadLanguage(const QString& code)
{
    installTranslatingTr();
    const SupportedLanguage& language = languageFor(code);
    // Table first, then the code: whoever reacts to the change already
    // translates with the new table.
    g_table.store(tableFor(language), std::memory_order_release);
    loadQtTranslation(language);
    applyDefaultLocale(language);
    applyLayoutDirection(language);
    currentLanguage().set(QString::fromLatin1(language.code));
}

QCoro::Task<> initLocalization(engine::Messenger& messenger, engine::AssetLoader& assets, QStringList preferredLocales)
{
    installTranslatingTr();
    g_languageMenuEnabled = true;
    g_messenger = &messenger;
    if (g_assets != &assets)
        g_tableCache.clear();
    g_assets = &assets;

    std::optional<QString> stored;
    try {
        QFuture<QVariant> read =
            messenger.invokeMethod(QString::fromLatin1(kStorageChannel), QStringLiteral("read"),
                                   QVariantMap{{QStringLiteral("key"), QString::fromLatin1(LANGUAGE_KEY)}});
        // A secret store that never answers must not keep the window hidden:
        // after the wait the system language starts, and a late answer is
        // ignored.
        if (co_await answeredInTime(read, kStoredLanguageWait)) {
            const QVariant value = read.result();
            if (value.typeId() == QMetaType::QString)
                stored = value.toString();
        }
    } catch (...) {
        // An unreadable store is the same as no stored choice.
    }

    loadLanguage(stored ? *stored : defaultLanguage(preferredLocales));
}

QCoro::Task<> initLocalization(engine::AppHost& host)
{
    co_await initLocalization(host.messenger(), host.assets());
}

QCoro::Task<> setLanguage(const QString& code)
{
    loadLanguage(code);
    if (!g_messenger)
        co_return;
    try {
        QFuture<QVariant> written =
            g_messenger->invokeMethod(QString::fromLatin1(kStorageChannel), QStringLiteral("write"),
                                      QVariantMap{{QStringLiteral("key"), QString::fromLatin1(LANGUAGE_KEY)},
                                                  {QStringLiteral("value"), currentLanguage().code()}});
        co_await written;
    } catch (...) {
        // Without a working store the choice is simply not remembered.
    }
}

}  // namespace ferro
