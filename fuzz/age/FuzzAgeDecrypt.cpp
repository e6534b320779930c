// libFuzzer target: ageDecrypt with the password "pw" and a low work-factor
// limit, so the seeds (work factors 1 and 2) open and mutations stay fast.
// A plaintext is never larger than the file it came from.
#include "age/Age.h"
#include "common/UserFacingError.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const ferro::age::Bytes plain = ferro::age::ageDecrypt({data, size}, "pw", 4);
        if (plain.size() > size)
            std::abort();
    } catch (const ferro::UserFacingError&) {
    }
    return 0;
}
