// A message-box handler that records the boxes instead of showing them.
#pragma once

#include "MessageBox.h"

#include <string>
#include <vector>

struct ShownBox {
    std::string text;
    std::string caption;
    UINT type;
};

inline std::vector<ShownBox> ShownBoxes;

inline int RecordBox(const char* text, const char* caption, UINT type)
{
    ShownBoxes.push_back({text, caption, type});
    return IDOK;
}
