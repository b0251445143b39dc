// Splits what a stream brings into lines, in a fixed buffer that no peer can make grow: the
// virtual bus's lines end in '\n'; a serial adapter's lines end in CR and its refusals are a lone
// BEL, so that each of its answers ends at one of two characters.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>

class LineSplitter {
public:
    static constexpr size_t BufferSize = 4096;

    // Lines end at `end`, or also at `otherEnd` when given. A line longer than `maxLineLength`
    // (less than BufferSize) is let go whole, up to its end, and never handed on: what a cut
    // line's first characters say is no line, whatever its parser would make of them.
    LineSplitter(size_t maxLineLength, char end) : LineSplitter(maxLineLength, end, end) {}
    LineSplitter(size_t maxLineLength, char end, char otherEnd)
        : maxLineLength_(maxLineLength), end_(end), otherEnd_(otherEnd)
    {
    }

    // Where the next bytes go; never empty.
    char* Space() { return buffer_.data() + filled_; }
    size_t SpaceSize() const { return buffer_.size() - filled_; }

    // `count` bytes have been written at Space(): calls onLine(std::string_view line) for each
    // line they end, without the character that ended it, or onLine(line, end) with that
    // character where onLine takes it. Returns how many lines too long they began to let go.
    template <typename OnLine>
    size_t Take(size_t count, OnLine&& onLine);

private:
    template <typename OnLine>
    static void Hand(OnLine& onLine, std::string_view line, char end)
    {
        if constexpr (std::is_invocable_v<OnLine&, std::string_view, char>)
            onLine(line, end);
        else
            onLine(line);
    }

    std::array<char, BufferSize> buffer_;
    size_t filled_ = 0;
    size_t maxLineLength_;
    char end_;
    char otherEnd_;
    bool cuttingOff_ = false;  // within a line too long, let go until its end
};

template <typename OnLine>
size_t LineSplitter::Take(size_t count, OnLine&& onLine)
{
    const size_t filledEnd = filled_ + count;
    size_t lineStart = 0;
    size_t tooLong = 0;
    for (size_t i = filled_; i < filledEnd; ++i) {
        const char c = buffer_[i];
        if (c != end_ && c != otherEnd_)
            continue;
        const size_t length = i - lineStart;
        if (!cuttingOff_ && length <= maxLineLength_)
            Hand(onLine, std::string_view(buffer_.data() + lineStart, length), c);
        else if (!cuttingOff_)
            ++tooLong;
        cuttingOff_ = false;
        lineStart = i + 1;
    }
    const size_t partial = cuttingOff_ ? 0 : filledEnd - lineStart;
    if (partial > maxLineLength_) {
        cuttingOff_ = true;
        filled_ = 0;
        return tooLong + 1;
    }
    std::memmove(buffer_.data(), buffer_.data() + lineStart, partial);
    filled_ = partial;
    return tooLong;
}
