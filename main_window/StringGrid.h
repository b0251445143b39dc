// The window's frame grid: a 5 x 8 table of text cells whose first row holds the titles. The
// cells are the only store of the texts; the view repaints at the screen's pace, however often
// the frame pass changes them.
#pragma once

#include "ControlTexts.h"
#include "FrameTable.h"
#include "TextGrid.h"

#include <QAbstractTableModel>
#include <QTableView>
#include <QTimer>

class GridCellModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    TextGrid<GridColumns, GridRows> cells;
    QColor titleBackground;
};

class TStringGrid : public QTableView, public GridCells {
    Q_OBJECT
public:
    explicit TStringGrid(QWidget* parent = nullptr);

    const char* Cell(int column, int row) const override;
    void SetCell(int column, int row, const char* text) override;

private:
    void RefreshChangedCells();

    GridCellModel model_;
    QTimer screenPace_;
    bool changed_ = false;
};
