// What the fuzzers of the text links share: their input read as a stream that arrives in pieces,
// as a link's reads bring it, through the one line reader.
#pragma once

#include "LineSplitter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

// The stream: all of the input but its first byte, which sets the pieces' size.
inline std::string_view StreamOf(const uint8_t* data, size_t size)
{
    return size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);
}

// Hands `stream` to `splitter` in pieces of 1 to `largestPiece` bytes, the size set by the
// input's first byte, and each line the splitter hands on to `onLine`.
template <typename OnLine>
void FeedInPieces(const uint8_t* data, size_t size, size_t largestPiece, LineSplitter& splitter, OnLine&& onLine)
{
    if (size == 0)
        return;
    const size_t piece = data[0] % largestPiece + 1;
    const std::string_view stream = StreamOf(data, size);
    for (size_t at = 0; at < stream.size();) {
        const size_t count = std::min({piece, stream.size() - at, splitter.SpaceSize()});
        std::memcpy(splitter.Space(), stream.data() + at, count);
        splitter.Take(count, onLine);
        at += count;
    }
}
