#pragma once
// The speed pane of the Download Queue window: the history chart of the last
// 600 statistics ticks (60 seconds) and a gauge of the newest value, both
// scaled by the statistics' scale. The picture is drawn into an off-screen
// image ten times a second and only copied on paint.
#include <QImage>
#include <QTimer>
#include <QWidget>

class OnlineStats;

// What one picture shows: the history (bytes per second, newest first) and
// the scale it is drawn against.
struct SpeedPicture
{
    static constexpr int kSamples = 600;
    float history[kSamples] = {};
    float scale = 100.0f;
};

// Copies the values the picture needs from the statistics (read unlocked).
SpeedPicture TakeSpeedPicture(const OnlineStats& stats);
// Draws the chart and the gauge into image (its whole size, filled with
// background first). An image without width or height is left alone.
void DrawSpeedPicture(QImage& image, const SpeedPicture& picture, const QColor& background);

class CQueueSpeedView : public QWidget
{
    Q_OBJECT

public:
    // The pacing timer; the picture is drawn again every kRedrawSeconds.
    static constexpr int kTimerMs = 10;
    static constexpr double kRedrawSeconds = 0.1;

    explicit CQueueSpeedView(QWidget* parent = nullptr);
    ~CQueueSpeedView() override;

    // The picture as last drawn (null while the view has no area).
    const QImage& Picture() const { return m_picture; }
    // Redraws the picture from the statistics now.
    void Redraw();
    // One timer step at the given time in seconds: redraws and repaints when
    // a tenth of a second has passed since the last redraw. True when it drew.
    bool Step(double now);
    int RedrawCount() const { return m_redraws; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage m_picture;
    QTimer m_timer;
    double m_next = 0;  // the time of the next redraw; 0 before the first step
    int m_redraws = 0;
};
