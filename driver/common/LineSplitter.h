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
    // (less than BufferSize) is cut off: handed on as its first maxLineLength + 1 characters,
    // which no parser of such lines takes, and the rest of it up to its end is let go.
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
    // character where onLine takes it. A line cut off is handed on without an end: '\0'.
    template <typename OnLine>
    void Take(size_t count, OnLine&& onLine);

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
    bool cuttingOff_ = false;  // within a line too long, until its end
};

template <typename OnLine>
void LineSplitter::Take(size_t count, OnLine&& onLine)
{
    const size_t filledEnd = filled_ + count;
    size_t lineStart = 0;
    for (size_t i = filled_; i < filledEnd; ++i) {
        const char c = buffer_[i];
        if (c != end_ && c != otherEnd_)
            continue;
        if (!cuttingOff_) {
            const size_t length = i - lineStart;
            if (length > maxLineLength_)
                Hand(onLine, std::string_view(buffer_.data() + lineStart, maxLineLength_ + 1), '\0');
            else
                Hand(onLine, std::string_view(buffer_.data() + lineStart, length), c);
        }
        cuttingOff_ = false;
        lineStart = i + 1;
    }
    const size_t partial = cuttingOff_ ? 0 : filledEnd - lineStart;
    if (partial > maxLineLength_) {
        Hand(onLine, std::string_view(buffer_.data() + lineStart, maxLineLength_ + 1), '\0');
        cuttingOff_ = true;
        filled_ = 0;
        return;
    }
    std::memmove(buffer_.data(), buffer_.data() + lineStart, partial);
    filled_ = partial;
}
