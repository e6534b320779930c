// libFuzzer target: armor reading. Binary input passes through unchanged;
// armored input decodes to at most three quarters of its size or is refused.
#include "age/Armor.h"
#include "common/UserFacingError.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const ferro::age::Bytes out = ferro::age::dearmor({data, size});
        if (!ferro::age::isArmored({data, size})) {
            if (out.size() != size || (size && std::memcmp(out.data(), data, size) != 0))
                std::abort();
        } else if (out.size() > size * 3 / 4) {
            std::abort();
        }
    } catch (const ferro::UserFacingError&) {
    }
    return 0;
}
