// Picks the vector level of the hot loops once from the processor's
// features; tests cap it to run every level.
#include "age/Simd.h"

#include <array>
#include <atomic>

namespace ferro::age {

namespace {
// Detects the processor's vector support once and limits it by a process-wide cap. The detected
// level stays in a function-local static, while the cap is an atomic read again on each query, so
// a new cap takes effect at the next call. It starts at the highest level and so restricts
// nothing.
std::atomic<SimdLevel> g_cap{SimdLevel::avx512ifma};
}

SimdLevel bestSimdLevel()
{
#if defined(__x86_64__) || defined(__i386__)
    static const SimdLevel best = [] {
        __builtin_cpu_init();
        // Both features are required: a processor with avx512f but no avx512vl falls through to
        // the avx2 test.
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl"))
            return __builtin_cpu_supports("avx512ifma") ? SimdLevel::avx512ifma : SimdLevel::avx512;
        if (__builtin_cpu_supports("avx2"))
            return SimdLevel::avx2;
        if (__builtin_cpu_supports("sse2"))
            return SimdLevel::sse2;
        return SimdLevel::portable;
    }();
    return best;
#else
    return SimdLevel::portable;
#endif
}

SimdLevel activeSimdLevel()
{
    const SimdLevel cap = g_cap.load(std::memory_order_relaxed);
    const SimdLevel best = bestSimdLevel();
    // The enumerators rise with capability, so the smaller number wins: cap avx512 on an avx2
    // processor gives avx2.
    return static_cast<int>(cap) < static_cast<int>(best) ? cap : best;
}

void setSimdLevelCap(SimdLevel cap)
{
    g_cap.store(cap, std::memory_order_relaxed);
}

const char* simdLevelName(SimdLevel level)
{
    // Indexed by SimdLevel.
    static constexpr std::array<const char*, 5> kNames{"portable", "sse2", "avx2", "avx512", "avx512ifma"};
    const auto index = static_cast<std::size_t>(level);
    return index < kNames.size() ? kNames[index] : "?";
}

}  // namespace ferro::age
