// The window's frame grid: a 5 x 8 table of text cells whose first row holds the titles. The
// cells are the only store of the texts; the frame pass writes them however often it runs, and
// the view is given only the cells that changed, converted for display, at the screen's pace.
#pragma once

#include "ControlTexts.h"
#include "FrameTable.h"
#include "TextGrid.h"

#include <QAbstractTableModel>
#include <QTableView>

#include <algorithm>
#include <climits>

class GridCellModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const char* Cell(int column, int row) const { return cells_.Cell(column, row); }
    void SetCell(int column, int row, const char* text);
    // Converts the cells that changed since the last call and tells the view, once for the block
    // that holds them; false when none did.
    bool ShowChangedCells();

    QColor titleBackground;

private:
    // The rows, or the columns, that hold the cells changed since the last tick.
    struct Span {
        int first = INT_MAX;
        int last = -1;
        bool Empty() const { return last < 0; }
        void Add(int k)
        {
            first = std::min(first, k);
            last = std::max(last, k);
        }
    };

    TextGrid<GridColumns, GridRows> cells_;
    QString shown_[GridRows][GridColumns];
    bool changed_[GridRows][GridColumns] = {};
    Span changedRows_;
    Span changedColumns_;
};

class TStringGrid : public QTableView, public GridCells {
    Q_OBJECT
public:
    explicit TStringGrid(QWidget* parent = nullptr);

    const char* Cell(int column, int row) const override;
    void SetCell(int column, int row, const char* text) override;
    bool ShowChangedCells() { return model_.ShowChangedCells(); }

private:
    GridCellModel model_;
};
