// A password held as text that overwrites its bytes whenever a holder lets go
// of them: on destruction, and on the moved-from side of a move (a short
// string's move copies its bytes and leaves them behind).
#pragma once

#include "age/Crypto.h"

#include <string>
#include <string_view>
#include <utility>

namespace ferro::core {

class SecretText {
public:
    SecretText() = default;
    // Takes over the text's storage and wipes what the move left in text.
    explicit SecretText(std::string&& text) : m_text(std::move(text)) { wipe(text); }
    SecretText(const SecretText& other) : m_text(other.m_text) {}
    SecretText(SecretText&& other) noexcept : m_text(std::move(other.m_text)) { other.wipe(); }
    SecretText& operator=(const SecretText& other)
    {
        if (this != &other) {
            wipe();
            m_text = other.m_text;
        }
        return *this;
    }
    SecretText& operator=(SecretText&& other) noexcept
    {
        if (this != &other) {
            wipe();
            m_text = std::move(other.m_text);
            other.wipe();
        }
        return *this;
    }
    ~SecretText() { wipe(); }

    std::string_view view() const { return m_text; }
    bool empty() const { return m_text.empty(); }

    // Overwrites the whole storage, spare capacity included (a removed line
    // end or a shorter earlier text may sit there), and empties the text.
    void wipe() noexcept { wipe(m_text); }

    static void wipe(std::string& text) noexcept
    {
        text.resize(text.capacity());
        age::secureWipe(text.data(), text.size());
        text.clear();
    }

private:
    std::string m_text;
};

}  // namespace ferro::core
