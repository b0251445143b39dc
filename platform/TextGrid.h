// The cell store of a string grid: fixed cells of at most CellSize - 1 characters, so writing a
// cell never allocates. The window's grid shows one of these; tests use one on its own.
#pragma once

#include "ControlTexts.h"

#include <cstddef>

template <int Columns, int Rows>
class TextGrid : public GridCells {
public:
    static constexpr size_t CellSize = 256;

    const char* Cell(int column, int row) const override { return cells_[row][column]; }

    void SetCell(int column, int row, const char* text) override
    {
        char* cell = cells_[row][column];
        size_t i = 0;
        for (; i + 1 < CellSize && text[i] != '\0'; ++i)
            cell[i] = text[i];
        cell[i] = '\0';
    }

private:
    char cells_[Rows][Columns][CellSize] = {};
};
