// Little- and big-endian loads and stores over byte pointers. memcpy keeps them
// free of alignment and aliasing traps; compilers turn each into one move (and a
// byte swap for the big-endian forms).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace ferro {

namespace endian_detail {

template <typename T>
inline T loadNative(const void* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
inline void storeNative(void* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

template <typename T>
inline T byteSwap(T v)
{
    if constexpr (sizeof(T) == 2)
        return static_cast<T>(__builtin_bswap16(v));
    else if constexpr (sizeof(T) == 4)
        return static_cast<T>(__builtin_bswap32(v));
    else
        return static_cast<T>(__builtin_bswap64(v));
}

template <typename T>
inline T fromLittle(T v)
{
    if constexpr (std::endian::native == std::endian::little)
        return v;
    else
        return byteSwap(v);
}

template <typename T>
inline T fromBig(T v)
{
    if constexpr (std::endian::native == std::endian::big)
        return v;
    else
        return byteSwap(v);
}

}  // namespace endian_detail

template <typename T>
inline T loadLe(const void* p)
{
    return endian_detail::fromLittle(endian_detail::loadNative<T>(p));
}

template <typename T>
inline T loadBe(const void* p)
{
    return endian_detail::fromBig(endian_detail::loadNative<T>(p));
}

template <typename T>
inline void storeLe(void* p, T v)
{
    endian_detail::storeNative(p, endian_detail::fromLittle(v));
}

template <typename T>
inline void storeBe(void* p, T v)
{
    endian_detail::storeNative(p, endian_detail::fromBig(v));
}

// The named widths read better at call sites than the template arguments.
inline std::uint16_t loadLe16(const void* p)
{
    return loadLe<std::uint16_t>(p);
}
inline std::uint32_t loadLe32(const void* p)
{
    return loadLe<std::uint32_t>(p);
}
inline std::uint64_t loadLe64(const void* p)
{
    return loadLe<std::uint64_t>(p);
}
inline std::uint16_t loadBe16(const void* p)
{
    return loadBe<std::uint16_t>(p);
}
inline std::uint32_t loadBe32(const void* p)
{
    return loadBe<std::uint32_t>(p);
}
inline std::uint64_t loadBe64(const void* p)
{
    return loadBe<std::uint64_t>(p);
}

inline void storeLe16(void* p, std::uint16_t v)
{
    storeLe(p, v);
}
inline void storeLe32(void* p, std::uint32_t v)
{
    storeLe(p, v);
}
inline void storeLe64(void* p, std::uint64_t v)
{
    storeLe(p, v);
}
inline void storeBe16(void* p, std::uint16_t v)
{
    storeBe(p, v);
}
inline void storeBe32(void* p, std::uint32_t v)
{
    storeBe(p, v);
}

}  // namespace ferro
