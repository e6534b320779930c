// The default translation hook: fills named placeholders and translates
// nothing until the application installs its own.
#include "common/Tr.h"

#include <atomic>

namespace ferro {

namespace {

std::string placeholderOnly(std::string_view text, const TrValues& values)
{
    return fillPlaceholders(std::string(text), values);
}

// Constant-initialized with a valid function, so tr works even before main.
std::atomic<TrFunction> g_implementation{&placeholderOnly};

}  // namespace

std::string fillPlaceholders(std::string text, const TrValues& values)
{
    // Each pass rescans the whole text, so a later pair also fills placeholders brought in by an
    // earlier value: a="{b}", then b="x" turns "{a}" into "x".
    for (const auto& [name, value] : values) {
        const std::string key = "{" + name + "}";
        std::size_t at = 0;
        while ((at = text.find(key, at)) != std::string::npos) {
            text.replace(at, key.size(), value);
            // Stepping past the inserted value keeps a value that contains its own key, such as
            // a="{a}", from looping forever.
            at += value.size();
        }
    }
    return text;
}

std::string tr(std::string_view text, const TrValues& values)
{
    return g_implementation.load(std::memory_order_acquire)(text, values);
}

void setTrImplementation(TrFunction implementation)
{
    // Null is never stored, so tr calls the loaded pointer unchecked.
    g_implementation.store(implementation ? implementation : &placeholderOnly, std::memory_order_release);
}

}  // namespace ferro
