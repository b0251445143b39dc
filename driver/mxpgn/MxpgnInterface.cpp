#include "MxpgnInterface.h"

std::optional<YdRawInterface> ParseMxpgnInterface(std::string_view interface)
{
    return ParseYdRawInterface(interface, std::nullopt);
}
