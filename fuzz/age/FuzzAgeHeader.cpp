// libFuzzer target: the age header reader. Any input either parses into a
// header whose fields keep their invariants or raises the user's message.
#include "age/AgeHeader.h"
#include "common/UserFacingError.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto h = ferro::age::parseAgeHeader({data, size});
        if (h.headerLength > size || h.macInput.size() + 1 >= h.headerLength || h.workFactor < 1 || h.workFactor > 99)
            std::abort();
    } catch (const ferro::UserFacingError&) {
    }
    return 0;
}
