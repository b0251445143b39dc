#include "StringGrid.h"

#include "Windows1252.h"

#include <QHeaderView>

#include <cstring>

namespace {

constexpr int DefaultColumnWidth = 100;
constexpr int DefaultRowHeight = 16;

}  // namespace

int GridCellModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : GridRows;
}

int GridCellModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : GridColumns;
}

QVariant GridCellModel::data(const QModelIndex& index, int role) const
{
    if (role == Qt::DisplayRole)
        return shown_[index.row()][index.column()];
    if (role == Qt::BackgroundRole && index.row() == 0)
        return titleBackground;
    return {};
}

// The title row is fixed: it takes no selection.
Qt::ItemFlags GridCellModel::flags(const QModelIndex& index) const
{
    return index.row() == 0 ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// A text written again unchanged (a row's identifier, its length) costs the screen nothing.
void GridCellModel::SetCell(int column, int row, const char* text)
{
    if (std::strcmp(cells_.Cell(column, row), text) == 0)
        return;
    cells_.SetCell(column, row, text);
    changed_[row][column] = true;
    changedRows_.Add(row);
    changedColumns_.Add(column);
}

bool GridCellModel::ShowChangedCells()
{
    if (changedRows_.Empty())
        return false;
    for (int row = changedRows_.first; row <= changedRows_.last; ++row) {
        for (int column = changedColumns_.first; column <= changedColumns_.last; ++column) {
            if (!changed_[row][column])
                continue;
            changed_[row][column] = false;
            shown_[row][column] = QString::fromStdString(Utf8FromWindows1252(cells_.Cell(column, row)));
        }
    }
    // One change for the tick's whole block of cells: the view repaints that block, and a screen
    // reader attached hears of the grid once a picture, not once a cell.
    const QModelIndex topLeft = index(changedRows_.first, changedColumns_.first);
    const QModelIndex bottomRight = index(changedRows_.last, changedColumns_.last);
    changedRows_ = {};
    changedColumns_ = {};
    emit dataChanged(topLeft, bottomRight, {Qt::DisplayRole});
    return true;
}

TStringGrid::TStringGrid(QWidget* parent) : QTableView(parent)
{
    model_.titleBackground = palette().color(QPalette::Button);
    setModel(&model_);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setMinimumSectionSize(0);
    verticalHeader()->setMinimumSectionSize(0);
    horizontalHeader()->setDefaultSectionSize(DefaultColumnWidth);
    verticalHeader()->setDefaultSectionSize(DefaultRowHeight);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setShowGrid(true);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
}

const char* TStringGrid::Cell(int column, int row) const
{
    return model_.Cell(column, row);
}

void TStringGrid::SetCell(int column, int row, const char* text)
{
    model_.SetCell(column, row, text);
}
