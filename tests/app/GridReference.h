// What the program's grid and panel 0 must show, drawn by a window of the test's own process:
// the table that a log leaves, each cell's text as the frame pass writes it, and the same
// controls given those texts.
#pragma once

#include "CanLog.h"
#include "Form1.h"
#include "MessageBox.h"
#include "RecordedBoxes.h"
#include "StatusText.h"

#include <QImage>
#include <QLabel>
#include <QTest>

#include <map>
#include <memory>
#include <vector>

struct Row {
    uint32_t id = 0;
    CanMsg last{};
    int count = 0;
};

// What the table keeps of the log: the seven smallest 29-bit identifiers, each with its last
// frame and its number of frames, in ascending order.
inline std::vector<Row> TableOf(const std::vector<LogEntry>& logged)
{
    std::map<uint32_t, Row> rows;
    for (const LogEntry& entry : logged) {
        const CanMsg& frame = entry.message;
        if (frame.MsgType != MsgTypeExtended)
            continue;
        Row& row = rows[frame.Id];
        row.id = frame.Id;
        row.last = frame;
        ++row.count;
    }
    std::vector<Row> table;
    for (auto it = rows.begin(); it != rows.end() && table.size() < FrameRows; ++it)
        table.push_back(it->second);
    return table;
}

// The texts of a row's cells, as the frame pass writes them; the period is not compared.
inline QStringList TextsOf(const Row& row)
{
    QString data;
    for (int i = 0; i < row.last.Len; ++i)
        data += QStringLiteral("%1 ").arg(row.last.Data[i], 2, 16, QLatin1Char('0'));
    return {QStringLiteral("%1H").arg(row.id, 8, 16, QLatin1Char('0')).toUpper(), QString::number(row.last.Len),
            data, QString(), QString::number(row.count)};
}

// A window of this process, its acquisition stopped, whose controls draw given texts exactly as
// the program's window draws them.
class Reference {
public:
    Reference()
    {
        SetMessageBoxHandler(RecordBox);  // no driver beside this test
        form_ = std::make_unique<TForm1>(Form1);
        form_->close();
    }

    QImage Cell(int column, int row, const QString& text)
    {
        form_->ui.StringGrid1->SetCell(column, row, text.toLatin1().constData());
        return Drawn(CellArea(column, row));
    }
    QRect CellArea(int column, int row) const
    {
        TStringGrid* grid = form_->ui.StringGrid1;
        const QRect cell = grid->visualRect(grid->model()->index(row, column));
        return cell.translated(grid->viewport()->mapTo(form_.get(), QPoint(0, 0)));
    }

    QImage Panel(const char* text)
    {
        form_->ui.StatusBar1->SetPanelText(0, text);
        return Drawn(PanelArea());
    }
    QRect PanelArea() const
    {
        const QLabel* panel = form_->ui.StatusBar1->findChild<QLabel*>(QStringLiteral("Panel0"));
        return panel->geometry().translated(form_->ui.StatusBar1->mapTo(form_.get(), QPoint(0, 0)));
    }

private:
    QImage Drawn(const QRect& area)
    {
        QTest::qWait(50);  // the controls show new texts at the screen's pace
        return form_->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(area);
    }

    std::unique_ptr<TForm1> form_;
};

inline QString StatusTextOf(DriverStatus status)
{
    char text[StatusTextSize];
    StatusText(status, text);
    return QString::fromLatin1(text);
}
