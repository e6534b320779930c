// The password tools as operations of AppController.
#include "core/AppController.h"
#include "core/PasswordTools.h"

#include <string_view>

namespace ferro::core {

Strength AppController::passwordStrength() const
{
    // QString holds UTF-16, which is what the rating counts in.
    return rateStrength(std::u16string_view(reinterpret_cast<const char16_t*>(m_password.utf16()),
                                            static_cast<std::size_t>(m_password.size())));
}

}  // namespace ferro::core
