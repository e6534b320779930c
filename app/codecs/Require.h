// One-line validity checks for the decoders: require<E>(cond, message) raises E
// with the message when cond is false. The message is built only on failure, so
// a check in a hot loop costs one predictable branch.
#pragma once

#include <string>

namespace ferro::codecs {

template <typename E>
[[noreturn]] inline void fail(const std::string& message)
{
    throw E(message);
}

// Kept out of line so that hot loops do not carry the string construction.
template <typename E>
[[noreturn, gnu::cold, gnu::noinline]] void failWith(const char* message)
{
    throw E(message);
}

template <typename E>
inline void require(bool condition, const char* message)
{
    if (!condition) [[unlikely]]
        failWith<E>(message);
}

template <typename E, typename MakeMessage>
requires requires(MakeMessage m)
{
    std::string(m());
}
inline void require(bool condition, MakeMessage&& makeMessage)
{
    if (!condition) [[unlikely]]
        fail<E>(std::string(makeMessage()));
}

}  // namespace ferro::codecs
