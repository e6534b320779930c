// libbz2 driven as the bzip2 tool drives it, the oracle the bzip2 encoder's
// tests and fuzz target compare with: all input with BZ_RUN, then BZ_FINISH
// (a block that fills up exactly at the end of the input is then coded before
// the final one, unlike the one-call buffer API).
#pragma once

#include "common/Bytes.h"

#include <bzlib.h>

#include <optional>

namespace ferro::testing {

// The stream at the given level, or nothing when libbz2 reports a failure.
// prepare(stream) runs before the compressor starts (to set an allocator).
template <typename Prepare>
std::optional<Bytes> libbz2LikeTheTool(ByteView data, int level, Prepare&& prepare)
{
    bz_stream s{};
    prepare(s);
    if (BZ2_bzCompressInit(&s, level, 0, 0) != BZ_OK)
        return std::nullopt;
    Bytes out(data.size() + data.size() / 50 + 1024);
    s.next_in = const_cast<char*>(reinterpret_cast<const char*>(data.data()));
    s.avail_in = static_cast<unsigned>(data.size());
    s.next_out = reinterpret_cast<char*>(out.data());
    s.avail_out = static_cast<unsigned>(out.size());
    bool ok = true;
    while (ok && s.avail_in > 0)
        ok = BZ2_bzCompress(&s, BZ_RUN) == BZ_RUN_OK;
    int finish = BZ_FINISH_OK;
    while (ok && finish == BZ_FINISH_OK)
        finish = BZ2_bzCompress(&s, BZ_FINISH);
    ok = ok && finish == BZ_STREAM_END;
    out.resize(s.total_out_lo32);
    BZ2_bzCompressEnd(&s);
    if (!ok)
        return std::nullopt;
    return out;
}

inline std::optional<Bytes> libbz2LikeTheTool(ByteView data, int level)
{
    return libbz2LikeTheTool(data, level, [](bz_stream&) {});
}

}  // namespace ferro::testing
