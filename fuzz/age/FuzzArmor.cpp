// libFuzzer target: armor reading. Binary input passes through unchanged;
// armored input decodes to at most three quarters of its size or is refused,
// with the same bytes or message at every vector level, and the header-only
// reading agrees with the whole one (inputs here are shorter than a header's
// bound, so they must match exactly).
#include "age/AgeHeader.h"
#include "age/Armor.h"
#include "age/Simd.h"
#include "common/UserFacingError.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The decoded bytes, or the message prefixed with "!".
template <typename Read>
ferro::age::Bytes outcome(Read&& read)
{
    try {
        return read();
    } catch (const ferro::UserFacingError& e) {
        const std::string text = "!" + e.message();
        return ferro::age::Bytes(text.begin(), text.end());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ferro::age;
    const ByteView input(data, size);
    setSimdLevelCap(SimdLevel::portable);
    const Bytes portable = outcome([&] { return dearmor(input); });
    setSimdLevelCap(SimdLevel::avx512ifma);
    const Bytes best = outcome([&] { return dearmor(input); });
    if (best != portable)
        std::abort();
    const bool refused = !best.empty() && best[0] == '!' && isArmored(input);
    if (!isArmored(input)) {
        if (best.size() != size || (size && std::memcmp(best.data(), data, size) != 0))
            std::abort();
    } else if (!refused && best.size() > size * 3 / 4) {
        std::abort();
    }
    if (size < kMaxHeaderBytes && outcome([&] { return dearmorHeader(input); }) != best)
        std::abort();
    return 0;
}
