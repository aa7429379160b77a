#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QWheelEvent>

#include "plot/WaveformView.h"

using namespace tarnvel::plot;

namespace {

Window win(QVector<double> x, QVector<double> y) {
  Window w;
  w.x = std::move(x);
  w.y = std::move(y);
  return w;
}

// A shown view with two channels drawn:
//   channel 0: (0, 10) (1, 20) (2, 30)    channel 1: (0, 30) (1, 20) (2, 10)
struct ViewFixture {
  explicit ViewFixture(const ViewConfig& config) : view(config) {
    view.setButtons(&cursorButton, &measureButton);
    view.setCandidateSource([this] { return Candidates{candidates}; });
    view.resize(640, 480);
    view.show();
    draw();
  }

  void draw() {
    view.clearPlot();
    view.addCurve(0, win({0, 1, 2}, {10, 20, 30}), Qt::red);
    view.addCurve(1, win({0, 1, 2}, {30, 20, 10}), Qt::green);
    view.finishRedraw();
    view.plot()->replot();
  }

  QPoint pixel(double x, double y) const {
    return QPoint(qRound(view.plot()->xAxis->coordToPixel(x)), qRound(view.plot()->yAxis->coordToPixel(y)));
  }

  void move(QPoint p) {
    QMouseEvent ev(QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.plot(), &ev);
  }
  void click(QPoint p, Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent press(QEvent::MouseButtonPress, p, button, button, Qt::NoModifier);
    QApplication::sendEvent(view.plot(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, p, button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.plot(), &release);
  }

  QPushButton cursorButton{"显示光标"}, measureButton{"测量相对值"};
  QVector<int> candidates{0, 1};
  WaveformView view;
};

QString u(const char* s) {
  return QString::fromUtf8(s);
}

}  // namespace

TEST(WaveformView, CursorSnapsAndShowsItsText) {
  ViewFixture f(ViewConfig::uartPrint());
  f.view.ShowCurser();
  EXPECT_EQ(f.cursorButton.text(), u("隐藏光标"));
  EXPECT_FALSE(f.view.cursorMarkerVisible());

  // Mouse between x = 1 and 2, near 28: the UART cursor takes the later sample
  // (x = 2), where channel 0 (30) is nearer than channel 1 (10).
  f.move(f.pixel(1.2, 28));
  EXPECT_TRUE(f.view.cursorMarkerVisible());
  EXPECT_EQ(f.view.cursorMarkerText(), "x = 2.0000s,y = 30");

  // Outside the plot rectangle the marker hides.
  f.move(QPoint(1, 1));
  EXPECT_FALSE(f.view.cursorMarkerVisible());

  // Switched off, the UART marker stays where it was; it does not follow any more.
  f.move(f.pixel(0, 10));
  f.view.ShowCurser();
  EXPECT_EQ(f.cursorButton.text(), u("显示光标"));
  EXPECT_TRUE(f.view.cursorMarkerVisible());
  f.move(f.pixel(2, 10));
  EXPECT_EQ(f.view.cursorMarkerText(), "x = 0.0000s,y = 10");

  // A redraw clears the marker.
  f.draw();
  EXPECT_EQ(f.view.cursorMarkerText(), QString());
}

// The y range fits the data exactly, so the maxima sit on the top edge, at the
// plot's left and right ends: the cursor text stays readable inside the plot
// there, as everywhere else.
TEST(WaveformView, CursorTextStaysInsideThePlot) {
  ViewFixture f(ViewConfig::uartPrint());
  f.view.ShowCurser();
  const QRectF area = f.view.plot()->axisRect()->rect();
  for (const auto& [x, y] : {std::pair{2.0, 30.0}, {0.0, 30.0}, {0.0, 10.0}, {2.0, 10.0}}) {
    // The samples on the edges, approached from inside the plot.
    const QPoint p = f.pixel(x, y);
    const QRect inside = f.view.plot()->axisRect()->rect();
    f.move(QPoint(qBound(inside.left(), p.x(), inside.right()), qBound(inside.top(), p.y(), inside.bottom())));
    ASSERT_TRUE(f.view.cursorMarkerVisible()) << x << "," << y;
    EXPECT_EQ(f.view.cursorMarkerText(), QStringLiteral("x = %1s,y = %2").arg(x, 0, 'f', 4).arg(y));
    const QRectF text = f.view.cursorMarkerRect();
    EXPECT_TRUE(area.contains(text)) << x << "," << y << ": text " << text.x() << "," << text.y() << " "
                                     << text.width() << "x" << text.height();
  }
  // Where there is room, the text is above the sample.
  f.move(f.pixel(1, 20));
  EXPECT_LT(f.view.cursorMarkerRect().bottom(), f.pixel(1, 20).y());
}

TEST(WaveformView, GlobalMonitorCursorPicksNearestAndHidesAtOnce) {
  ViewFixture f(ViewConfig::globalMonitor());
  f.view.ShowCurser();
  f.move(f.pixel(1.2, 21));
  EXPECT_EQ(f.view.cursorMarkerText(), "x = 1.0000s,y = 20");
  f.view.ShowCurser();
  EXPECT_FALSE(f.view.cursorMarkerVisible());
}

TEST(WaveformView, MeasurementTwoClicks) {
  ViewFixture f(ViewConfig::uartPrint());
  // Clicks while the measurement is off do nothing.
  f.click(f.pixel(1, 20));
  EXPECT_EQ(f.view.labelText(), QString());

  f.view.MeasureValue();
  EXPECT_EQ(f.measureButton.text(), u("隐藏相对值"));
  // Right button and clicks outside the plot rectangle: nothing.
  f.click(f.pixel(1, 20), Qt::RightButton);
  f.click(QPoint(1, 1));
  EXPECT_EQ(f.view.clickPhase(), 0);
  EXPECT_EQ(f.view.labelText(), QString());

  // Point A: a tie between the channels at x = 1 goes to channel 0.
  f.click(f.pixel(0.9, 20));
  const QString a = u("A点位置：<span style='color: red'>x=1000.0ms,y=20</span>");
  EXPECT_EQ(f.view.labelText(), a);
  EXPECT_EQ(f.view.clickPhase(), 1);
  EXPECT_EQ(f.view.measurementPoints(), (QVector<QPointF>{{1, 20}}));

  // Point B on channel 1 at x = 2.
  f.click(f.pixel(1.5, 11));
  EXPECT_EQ(f.view.labelText(), a + u("B点位置：<span style='color: red'>x=2.0000s,y=10</span>") +
                                    u("差值：<span style='color: red'>x=1000.0ms,y=-10</span>"));
  EXPECT_EQ(f.view.clickPhase(), 0);
  EXPECT_EQ(f.view.measurementPoints(), (QVector<QPointF>{{1, 20}, {2, 10}}));

  // No candidate: nothing changes, the phase stays.
  f.click(f.pixel(0.1, 10.5));
  EXPECT_EQ(f.view.clickPhase(), 1);
  f.candidates.clear();
  f.click(f.pixel(1.9, 29));
  EXPECT_EQ(f.view.clickPhase(), 1);
  EXPECT_EQ(f.view.labelText(), u("A点位置：<span style='color: red'>x=1000.0ms,y=20</span>"));

  // Switching off after point A empties the label; switched on again, the next click is A.
  f.candidates = {0, 1};
  f.view.MeasureValue();
  EXPECT_EQ(f.measureButton.text(), u("测量相对值"));
  EXPECT_EQ(f.view.labelText(), QString());
  f.view.MeasureValue();
  f.click(f.pixel(1.9, 29));
  EXPECT_EQ(f.view.clickPhase(), 1);
  EXPECT_TRUE(f.view.labelText().startsWith(u("A点位置：")));
}

TEST(WaveformView, DragIsNotAClick) {
  ViewFixture f(ViewConfig::uartPrint());
  f.view.MeasureValue();
  const QPoint p = f.pixel(1, 20);
  QMouseEvent press(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(f.view.plot(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, p + QPoint(0, 40), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(f.view.plot(), &release);
  EXPECT_EQ(f.view.clickPhase(), 0);
}

TEST(WaveformView, ClearRemovesCurvesAndMarkersButKeepsTheState) {
  ViewFixture f(ViewConfig::uartPrint());
  f.view.MeasureValue();
  f.click(f.pixel(1, 20));
  ASSERT_EQ(f.view.measurementPoints().size(), 1);
  f.view.clearPlot();
  EXPECT_EQ(f.view.curveCount(), 0);
  EXPECT_TRUE(f.view.drawnWindows().isEmpty());
  EXPECT_TRUE(f.view.measurementPoints().isEmpty());
  EXPECT_EQ(f.view.plot()->graphCount(), 0);
  EXPECT_EQ(f.view.plot()->itemCount(), 0);

  f.view.resetButtons(false);
  f.view.resetMeasurement();
  EXPECT_FALSE(f.measureButton.isEnabled());
  EXPECT_EQ(f.measureButton.text(), u("测量相对值"));
  EXPECT_EQ(f.view.clickPhase(), 0);
}

TEST(WaveformView, HiddenChannelsStillRecordTheirWindow) {
  ViewFixture f(ViewConfig::globalMonitor());
  f.view.clearPlot();
  f.view.addCurve(0, win({0, 1}, {1, 2}), Qt::red, false);
  f.view.addCurve(4, win({0, 1}, {5, 6}), Qt::blue, true);
  EXPECT_EQ(f.view.curveCount(), 1);
  EXPECT_EQ(f.view.drawnWindows().keys(), (QList<int>{0, 4}));
}

TEST(WaveformView, BackgroundColourAndAxes) {
  ViewFixture f(ViewConfig::uartPrint());
  const QColor before = f.view.background();
  f.view.setColorPicker([](const QColor&) { return QColor(); });  // cancelled
  f.view.ChangeColor();
  EXPECT_EQ(f.view.background(), before);
  f.view.setColorPicker([](const QColor&) { return QColor(10, 20, 30, 40); });
  f.view.ChangeColor();
  EXPECT_EQ(f.view.background(), QColor(10, 20, 30, 40));
  EXPECT_EQ(f.view.palette().color(QPalette::Window), QColor(10, 20, 30, 40));

  EXPECT_TRUE(f.view.xFixed());
  EXPECT_EQ(f.view.plot()->axisRect()->rangeDrag(), Qt::Vertical);
  f.view.setXFixed(false);
  EXPECT_EQ(f.view.plot()->axisRect()->rangeDrag(), Qt::Horizontal | Qt::Vertical);

  // A wheel turn stops the automatic range; fixing x makes x follow the data again.
  QWheelEvent wheel(QPointF(f.pixel(1, 20)), QPointF(f.pixel(1, 20)), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(f.view.plot(), &wheel);
  const QCPRange zoomedX = f.view.plot()->xAxis->range();
  const QCPRange zoomedY = f.view.plot()->yAxis->range();
  ASSERT_NE(zoomedX, QCPRange(0, 2));
  ASSERT_NE(zoomedY, QCPRange(10, 30));
  f.draw();
  EXPECT_EQ(f.view.plot()->xAxis->range(), zoomedX);
  EXPECT_EQ(f.view.plot()->yAxis->range(), zoomedY);
  f.view.setXFixed(true);
  f.draw();
  EXPECT_EQ(f.view.plot()->xAxis->range(), QCPRange(0, 2));
  EXPECT_EQ(f.view.plot()->yAxis->range(), zoomedY);
  f.view.enableAutoRange();
  f.draw();
  EXPECT_EQ(f.view.plot()->yAxis->range(), QCPRange(10, 30));
  EXPECT_FALSE(WaveformView(ViewConfig::globalMonitor()).xFixed());
}
