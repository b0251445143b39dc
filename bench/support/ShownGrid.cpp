#include "ShownGrid.h"

#include <QAbstractItemModel>

#include <cstdlib>

namespace {

QByteArray ShownText(const QAbstractItemModel& grid, int column, int row)
{
    return grid.index(row, column).data().toString().toLatin1();
}

}  // namespace

ShownRows ReadShownRows(const QAbstractItemModel& grid)
{
    ShownRows rows;
    for (int k = 0; k < FrameRows; ++k) {
        ShownRow& shown = rows[size_t(k)];
        shown.id = uint32_t(std::strtoul(ShownText(grid, ColumnId, k + 1).constData(), nullptr, 16));
        const QByteArray data = ShownText(grid, ColumnData, k + 1);
        const char* text = data.constData();
        for (char* end = nullptr; shown.length < NumberedFrameLength; ++shown.length, text = end) {
            const unsigned long byte = std::strtoul(text, &end, 16);
            if (end == text)
                break;
            shown.data[shown.length] = uint8_t(byte);
        }
        shown.count = std::atoll(ShownText(grid, ColumnCount, k + 1).constData());
    }
    return rows;
}

int64_t CountedFrames(const ShownRows& rows)
{
    int64_t sum = 0;
    for (const ShownRow& row : rows)
        sum += row.count;
    return sum;
}

bool ShowsTheCells(const QAbstractItemModel& grid, const GridCells& cells)
{
    for (int row = 1; row <= FrameRows; ++row)
        for (int column = 0; column < GridColumns; ++column)
            if (grid.index(row, column).data().toString() != QLatin1String(cells.Cell(column, row)))
                return false;
    return true;
}

int64_t CarriedNumber(int length, const uint8_t* data)
{
    if (length != NumberedFrameLength)
        return -1;
    uint64_t number = 0;
    for (int i = NumberedFrameLength - 1; i >= 0; --i)
        number = number << 8 | data[i];
    return int64_t(number);
}
