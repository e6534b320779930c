// The byte types every layer passes around: an owned array, a read-only view
// of one, an immutable array shared without copying (file contents and
// results that a background job and the screens both hold), and the place a
// result of not yet known size is written to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace ferro {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;

// Where a result goes (a decrypted plaintext, a locked file): called once
// with its size when that is known, returns room for that many bytes (a
// buffer, or a mapped output file).
using OutputDestination = std::function<std::uint8_t*(std::size_t)>;

}  // namespace ferro
