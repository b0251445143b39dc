#include "MxpgnInterface.h"

#include <string>

std::optional<YdRawInterface> ParseMxpgnInterface(std::string_view interface)
{
    const std::optional<YdRawInterface> parsed = ParseYdRawInterface(interface);
    // The ydraw form's port when left out is a RAW server's, never a MiniPlex's.
    if (parsed && parsed->transport == YdRawInterface::Transport::Tcp &&
        !interface.ends_with(':' + std::to_string(parsed->port)))
        return std::nullopt;
    return parsed;
}
