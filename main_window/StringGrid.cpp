#include "StringGrid.h"

#include "Windows1252.h"

#include <QHeaderView>

namespace {

constexpr int DefaultColumnWidth = 100;
constexpr int DefaultRowHeight = 16;
constexpr int ScreenRefreshMs = 16;  // about 60 pictures a second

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
        return QString::fromStdString(Utf8FromWindows1252(cells.Cell(index.column(), index.row())));
    if (role == Qt::BackgroundRole && index.row() == 0)
        return titleBackground;
    return {};
}

// The title row is fixed: it takes no selection.
Qt::ItemFlags GridCellModel::flags(const QModelIndex& index) const
{
    return index.row() == 0 ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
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

    connect(&screenPace_, &QTimer::timeout, this, &TStringGrid::RefreshChangedCells);
    screenPace_.start(ScreenRefreshMs);
}

const char* TStringGrid::Cell(int column, int row) const
{
    return model_.cells.Cell(column, row);
}

void TStringGrid::SetCell(int column, int row, const char* text)
{
    model_.cells.SetCell(column, row, text);
    changed_ = true;
}

void TStringGrid::RefreshChangedCells()
{
    if (!changed_)
        return;
    changed_ = false;
    emit model_.dataChanged(model_.index(0, 0), model_.index(GridRows - 1, GridColumns - 1),
                            {Qt::DisplayRole});
}
