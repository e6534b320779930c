// The byte types every layer passes around: an owned array, a read-only view
// of one, and an immutable array shared without copying (file contents and
// results that a background job and the screens both hold).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ferro {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;

}  // namespace ferro
