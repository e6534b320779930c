// Thin wrappers over the platform's cryptographic primitives (OpenSSL 3):
// SHA-256 based HMAC, HKDF and PBKDF2, the secure random source, and the
// helpers every age routine needs for secrets: wiping and big buffers.
#pragma once

#include "common/Bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ferro::age {

// The shared byte types (common/Bytes.h), also reachable as age::Bytes
// for code that names the layer.
using ferro::Bytes;
using ferro::ByteView;
using ferro::OutputDestination;

// HMAC-SHA-256 (RFC 2104).
std::array<std::uint8_t, 32> hmacSha256(ByteView key, ByteView data);

// HKDF-SHA-256 (RFC 5869) with 32 bytes of output.
std::array<std::uint8_t, 32> hkdfSha256(ByteView inputKey, ByteView salt, std::string_view info);

// PBKDF2-HMAC-SHA-256 (RFC 8018) with one iteration, writing out.size() bytes.
void pbkdf2Sha256(ByteView password, ByteView salt, std::span<std::uint8_t> out);

// 16 bytes from the operating system's secure random generator.
std::array<std::uint8_t, 16> randomBytes16();

// Overwrites memory that held a secret; the compiler may not drop it.
void secureWipe(void* data, std::size_t size);

template <typename T, std::size_t N>
void secureWipe(std::array<T, N>& a)
{
    secureWipe(a.data(), sizeof(T) * N);
}

// Asks the kernel to back [data, data + size) with transparent huge pages
// where whole 2 MiB blocks fit. First touch of fresh 4 KiB pages costs about
// as much as sealing the data, so large buffers ask for this before use.
void adviseHugePages(void* data, std::size_t size);

// A destination that puts the result into bytes, sized by makeLargeBytes.
OutputDestination intoBytes(Bytes& bytes);

// A byte vector of the given size whose storage was advised for huge pages
// before it was first touched.
Bytes makeLargeBytes(std::size_t size);

}  // namespace ferro::age
