// Fixed-width decimal fields as the text formats write times of day: adapters, gateways and logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// `count` decimal digits at `text` (which holds them), below `limit`; nothing otherwise.
inline std::optional<uint32_t> DecimalDigits(std::string_view text, size_t count, uint32_t limit)
{
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    if (value >= limit)
        return std::nullopt;
    return value;
}
