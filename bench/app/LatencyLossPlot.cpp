#include "LatencyLossPlot.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr int Width = 900;
constexpr int ChartHeight = 300;
constexpr int Margin = 70;

// One chart: rates on a logarithmic axis, values on a linear one from zero.
class Chart {
public:
    Chart(QPainter& painter, QRect area, double lowRate, double highRate, double top)
        : painter_(painter), area_(area), lowRate_(lowRate), highRate_(highRate), top_(top)
    {
    }

    QPointF At(double rate, double value) const
    {
        const double x = std::log(rate / lowRate_) / std::log(highRate_ / lowRate_);
        return {area_.left() + x * area_.width(), area_.bottom() - value / top_ * area_.height()};
    }

    void Axes(const QString& title, const QString& unit, const std::vector<double>& rates)
    {
        painter_.setPen(Qt::black);
        painter_.setBrush(Qt::NoBrush);
        painter_.drawRect(area_);
        painter_.drawText(area_.left(), area_.top() - 8, title);
        for (int i = 0; i <= 4; ++i) {
            const double value = top_ * i / 4;
            const QPointF p = At(lowRate_, value);
            painter_.setPen(QColor(220, 220, 220));
            painter_.drawLine(QPointF(area_.left(), p.y()), QPointF(area_.right(), p.y()));
            painter_.setPen(Qt::black);
            painter_.drawText(QRectF(0, p.y() - 8, Margin - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                              QString::number(value, 'g', 3) + unit);
        }
        for (double rate : rates) {
            const QPointF p = At(rate, 0);
            painter_.drawText(QRectF(p.x() - 40, area_.bottom() + 4, 80, 16), Qt::AlignCenter,
                              QString::number(rate, 'f', 0));
        }
        painter_.drawText(QRectF(area_.left(), area_.bottom() + 20, area_.width(), 16), Qt::AlignCenter,
                          QStringLiteral("frames per second (log scale)"));
    }

    void Line(const std::vector<RatePoint>& points, double RatePoint::*field, QColor colour, const QString& name,
              int legendRow)
    {
        painter_.setPen(QPen(colour, 2));
        painter_.setBrush(colour);
        for (size_t i = 0; i < points.size(); ++i) {
            const QPointF p = At(points[i].rate, std::min(points[i].*field, top_));
            painter_.drawEllipse(p, 4, 4);
            if (i > 0)
                painter_.drawLine(At(points[i - 1].rate, std::min(points[i - 1].*field, top_)), p);
        }
        const int y = area_.top() + 16 + legendRow * 18;
        painter_.drawLine(area_.right() - 150, y - 4, area_.right() - 125, y - 4);
        painter_.setPen(Qt::black);
        painter_.drawText(area_.right() - 118, y, name);
    }

private:
    QPainter& painter_;
    QRect area_;
    double lowRate_;
    double highRate_;
    double top_;
};

double RoundUp(double value)
{
    if (value <= 0)
        return 1;
    const double step = std::pow(10.0, std::floor(std::log10(value)));
    return std::ceil(value / step) * step;
}

}  // namespace

bool WriteLatencyLossPlot(const std::vector<RatePoint>& points, const QString& path)
{
    if (points.empty())
        return false;
    std::vector<double> rates;
    double latencyTop = 50;  // the goal at a full bus stays in view
    double lossTop = 1;
    for (const RatePoint& point : points) {
        rates.push_back(point.rate);
        latencyTop = std::max(latencyTop, point.latencyP99);
        lossTop = std::max(lossTop, point.lostPercent);
    }
    const auto [low, high] = std::minmax_element(rates.begin(), rates.end());
    const double lowRate = *low / 1.3;
    const double highRate = *high * 1.3;

    QImage image(Width, 2 * ChartHeight + 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    Chart latency(painter, QRect(Margin, 40, Width - 2 * Margin, ChartHeight - 90), lowRate, highRate,
                  RoundUp(latencyTop));
    latency.Axes(QStringLiteral("Latency from send to screen"), QStringLiteral(" ms"), rates);
    latency.Line(points, &RatePoint::latencyP50, QColor(0, 110, 200), QStringLiteral("p50"), 0);
    latency.Line(points, &RatePoint::latencyP99, QColor(200, 60, 0), QStringLiteral("p99"), 1);

    Chart loss(painter, QRect(Margin, ChartHeight + 60, Width - 2 * Margin, ChartHeight - 90), lowRate, highRate,
               RoundUp(lossTop));
    loss.Axes(QStringLiteral("Frames lost (sent but never counted by the table)"), QStringLiteral(" %"), rates);
    loss.Line(points, &RatePoint::lostPercent, QColor(150, 0, 150), QStringLiteral("lost"), 0);
    painter.end();
    return image.save(path, "PNG");
}
