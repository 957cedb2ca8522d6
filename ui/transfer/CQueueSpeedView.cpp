#include "ui/transfer/CQueueSpeedView.h"

#include <QFont>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/NumberFormat.h"
#include "transfer/OnlineStats.h"

namespace {

// The chart and the gauge sit in fixed margins: 15 pixels at the sides, 9 at
// the top and bottom, a 58-pixel gauge at the right with 15 pixels around it.
constexpr int kMargin = 15;
constexpr int kTop = 9;
constexpr int kGaugeWidth = 58;
constexpr int kFontPixels = 15;
const QColor kTraceColor(0, 100, 0);

double SteadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

QFont ChartFont()
{
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(kFontPixels);
    return font;
}

float Fraction(float value, float scale)
{
    if (!(scale > 0) || !(value > 0))
        return 0.0f;
    return std::min(1.0f, value / scale);
}

// The history over the scale: the title at the top, the plot below with the
// newest value at its right edge, and the span "60 Sec." under it. The plot
// is divided into twelfths across and fifteenths up.
void DrawHistory(QPainter& painter, const QRect& box, const SpeedPicture& picture)
{
    const QFontMetrics metrics(painter.font());
    const int line = metrics.height();
    painter.setPen(Qt::black);
    painter.drawText(QRect(box.left(), box.top(), box.width(), line), Qt::AlignHCenter | Qt::AlignTop,
                     QStringLiteral("Speed History"));
    const QRect plot(box.left(), box.top() + line + 2, box.width(), box.height() - 2 * line - 4);
    if (plot.width() <= 1 || plot.height() <= 1)
        return;
    painter.fillRect(plot, Qt::white);
    // Grid: a twelfth of the width across (5 seconds), a fifteenth of the height up.
    painter.setPen(QColor(220, 220, 220));
    const int columns = 12;
    const int rows = 15;
    for (int i = 1; i < columns; ++i) {
        const int x = plot.left() + plot.width() * i / columns;
        painter.drawLine(x, plot.top(), x, plot.bottom());
    }
    for (int i = 1; i < rows; i += 3) {
        const int y = plot.top() + plot.height() * i / rows;
        painter.drawLine(plot.left(), y, plot.right(), y);
    }
    // The trace as one filled polygon, oldest sample at the left.
    QPolygonF trace;
    trace.reserve(SpeedPicture::kSamples + 2);
    const double step = static_cast<double>(plot.width() - 1) / (SpeedPicture::kSamples - 1);
    const double bottom = plot.bottom() + 1;
    trace << QPointF(plot.left(), bottom);
    for (int i = SpeedPicture::kSamples - 1; i >= 0; --i) {
        const double x = plot.left() + (SpeedPicture::kSamples - 1 - i) * step;
        const double y = bottom - Fraction(picture.history[i], picture.scale) * plot.height();
        trace << QPointF(x, y);
    }
    trace << QPointF(plot.right() + 1, bottom);
    painter.setPen(kTraceColor);
    painter.setBrush(kTraceColor);
    painter.drawPolygon(trace);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(Qt::gray);
    painter.drawRect(plot.adjusted(0, 0, -1, -1));
    char caption[16];
    std::snprintf(caption, sizeof caption, "%d Sec.", 60);
    painter.setPen(Qt::black);
    painter.drawText(QRect(box.left(), plot.bottom() + 2, box.width(), line), Qt::AlignHCenter | Qt::AlignTop,
                     QString::fromLatin1(caption));
}

// The gauge: the title at the top, a bar that fills from the bottom by the
// newest value over the scale, and the value in megabits per second in the
// bottom seventh.
void DrawGauge(QPainter& painter, const QRect& box, const SpeedPicture& picture)
{
    const QFontMetrics metrics(painter.font());
    const int line = metrics.height();
    painter.setPen(Qt::black);
    painter.drawText(QRect(box.left(), box.top(), box.width(), line), Qt::AlignHCenter | Qt::AlignTop,
                     QStringLiteral("Speed"));
    const int band = std::max(line, box.height() / 7);
    const QRect bar(box.left() + 8, box.top() + line + 2, box.width() - 16, box.height() - line - band - 4);
    if (bar.width() > 1 && bar.height() > 1) {
        painter.fillRect(bar, Qt::white);
        const float value = Fraction(picture.history[0], picture.scale);
        const int filled = static_cast<int>(value * bar.height() + 0.5f);
        if (filled > 0)
            painter.fillRect(QRect(bar.left(), bar.bottom() + 1 - filled, bar.width(), filled), kTraceColor);
        painter.setPen(Qt::gray);
        painter.drawRect(bar.adjusted(0, 0, -1, -1));
    }
    char mbits[40];
    FormatMbits(picture.history[0], mbits);
    char caption[48];
    std::snprintf(caption, sizeof caption, "%s Mb", mbits);
    painter.setPen(Qt::black);
    painter.drawText(QRect(box.left() - kMargin, box.bottom() - band + 1, box.width() + 2 * kMargin, band),
                     Qt::AlignCenter, QString::fromLatin1(caption));
}

}  // namespace

SpeedPicture TakeSpeedPicture(const OnlineStats& stats)
{
    SpeedPicture picture;
    for (int i = 0; i < SpeedPicture::kSamples; ++i)
        picture.history[i] = stats.GetHistory(i);
    picture.scale = stats.GetScale();
    return picture;
}

void DrawSpeedPicture(QImage& image, const SpeedPicture& picture, const QColor& background)
{
    const int width = image.width();
    const int height = image.height();
    if (width <= 0 || height <= 0)
        return;
    image.fill(background);
    QPainter painter(&image);
    // Made once and kept for the process: a font must not outlive the
    // application object at exit.
    static const QFont* const font = new QFont(ChartFont());
    painter.setFont(*font);
    const QRect history(kMargin, kTop, width - 45 - kGaugeWidth, height - 2 * kTop);
    if (history.width() > 0 && history.height() > 0)
        DrawHistory(painter, history, picture);
    const QRect gauge(width - kMargin - kGaugeWidth, kTop, kGaugeWidth, height - 2 * kTop);
    if (gauge.height() > 0 && gauge.left() >= 0)
        DrawGauge(painter, gauge, picture);
}

CQueueSpeedView::CQueueSpeedView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CQueueSpeedView"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(0, 0);
    m_timer.setInterval(kTimerMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { Step(SteadySeconds()); });
    m_timer.start();
}

CQueueSpeedView::~CQueueSpeedView() = default;

void CQueueSpeedView::Redraw()
{
    if (width() <= 0 || height() <= 0) {
        m_picture = QImage();
        return;
    }
    if (m_picture.size() != size())
        m_picture = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    DrawSpeedPicture(m_picture, TakeSpeedPicture(GetOnlineStats()), palette().color(QPalette::Button));
    ++m_redraws;
}

bool CQueueSpeedView::Step(double now)
{
    if (m_next == 0)
        m_next = now - kRedrawSeconds;
    if (now - m_next <= 0.09)
        return false;
    m_next += kRedrawSeconds;
    // After a long stall the pace starts again instead of catching up.
    if (now - m_next > 0.2)
        m_next = now - 0.2;
    Redraw();
    update();
    return true;
}

void CQueueSpeedView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (m_picture.isNull()) {
        painter.fillRect(event->rect(), palette().color(QPalette::Button));
        return;
    }
    painter.drawImage(event->rect().topLeft(), m_picture, event->rect());
}

void CQueueSpeedView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Redraw();
}
