// Which vector instructions the hot loops use. The choice is made once at run
// time from the processor's features; every level gives the same bytes, and
// the tests force each level in turn to prove it.
#pragma once

namespace ferro::age {

// avx512 means AVX-512F with VL (128/256-bit forms and rotates); where a
// kernel has no such form it runs its AVX2 code. avx512ifma adds the 52-bit
// multiply-add, which lets Poly1305 run in vector lanes.
enum class SimdLevel { portable, sse2, avx2, avx512, avx512ifma };

// The best level this processor runs.
SimdLevel bestSimdLevel();

// The level the library uses: bestSimdLevel() unless a test capped it.
SimdLevel activeSimdLevel();

// Caps the level (tests and benchmarks only); a level above bestSimdLevel()
// is lowered to it. Not meant to be changed while other threads encrypt.
void setSimdLevelCap(SimdLevel cap);

const char* simdLevelName(SimdLevel level);

}  // namespace ferro::age
