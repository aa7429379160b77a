// The plot area of a tab: a measurement label above a QCustomPlot, the
// snapping cursor, the two-click A/B measurement and the background colour.
// One class serves every tab; what differs between tabs is a ViewConfig.
//
// How a tab uses it
// -----------------
//   auto* view = new tarnvel::plot::WaveformView(tarnvel::plot::ViewConfig::uartPrint(), this);
//   view->setButtons(cursorButton, measureButton);   // their texts show the state
//   view->setCandidateSource([this] { return Candidates{selectedChannelsWithSamples()}; });
//   connect(cursorButton, &QPushButton::clicked, view, &WaveformView::ShowCurser);
//   connect(measureButton, &QPushButton::clicked, view, &WaveformView::MeasureValue);
//   connect(colourButton, &QPushButton::clicked, view, &WaveformView::ChangeColor);
//
// Each redraw tick (the tab keeps the 100 ms timer and the busy flag):
//   view->clearPlot();                               // curves, cursor and measurement markers go
//   for (channel ...) view->addCurve(ch, timeWindow(x, y, span), colour, shown);
//   view->finishRedraw();                            // automatic range, queued replot
//
// The drawn windows recorded by addCurve (also for channels not shown) are
// the only data the cursor and the measurement search; they stay valid after
// the source is closed, until the next clearPlot.
//
// Opening the source: view->clearPlot(); view->resetButtons(false);
//   view->setXFixed(true); and, where the tab wants it, view->resetMeasurement().
// Closing: view->resetButtons(true) (or false where the tab keeps them off);
//   view->setXFixed(false).
#pragma once

#include <qcustomplot.h>

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "plot/Readout.h"
#include "plot/Window.h"

class QAbstractButton;
class QLabel;
class QMouseEvent;

namespace tarnvel::plot {

struct ViewConfig {
  XUnit xUnit = XUnit::Seconds;
  PickRule pickRule = PickRule::AtOrRight;
  // Decimal places the mouse x is rounded to before the cursor's lookup.
  int cursorXDecimals = 6;
  QColor cursorTextColor{0, 0, 255};
  // Outline and fill of the cursor arrow; invalid: the plotting widget's default.
  QColor cursorArrowColor;
  // Whether switching the cursor off hides its marker at once (else it stays
  // where it last was until the plot is next cleared).
  bool hideCursorWhenOff = false;
  // Whether the x axis is fixed (no pan or zoom of x) at construction.
  bool xFixedAtStart = true;

  // Seconds, first sample at or right of the mouse, blue cursor text.
  static ViewConfig uartPrint();
  // Sample index, one truncated index for all terminals, 1 decimal place.
  static ViewConfig swdPrint();
  // Seconds, nearest sample, red cursor, hidden at once, both axes free.
  static ViewConfig globalMonitor();
};

// The channels the cursor and the measurement may snap to, ascending.
// `extra` (>= 0) is the SWD print's untagged channel when it has values.
struct Candidates {
  QVector<int> channels;
  int extra = -1;
};

class WaveformView : public QWidget {
  Q_OBJECT

 public:
  explicit WaveformView(const ViewConfig& config, QWidget* parent = nullptr);
  ~WaveformView() override;

  const ViewConfig& config() const { return config_; }
  QCustomPlot* plot() const { return plot_; }
  // The measurement label (row 0, rich text, right-justified).
  QLabel* label() const { return label_; }

  // The cursor and measurement buttons. Their texts are the state: "显示光标" /
  // "隐藏光标" and "测量相对值" / "隐藏相对值".
  void setButtons(QAbstractButton* cursorButton, QAbstractButton* measureButton);
  void setCandidateSource(std::function<Candidates()> source);
  // Replaces the colour dialog (tests); the function gets the current colour
  // and returns the choice, invalid for cancel.
  void setColorPicker(std::function<QColor(const QColor&)> picker);

  // --- redraw ---
  // Removes every curve and the cursor and measurement markers, and empties
  // the drawn windows.
  void clearPlot();
  // Records `window` as the channel's drawn window and, when `shown`, draws it
  // as one curve in `colour`.
  void addCurve(int channel, const Window& window, const QColor& colour, bool shown = true);
  // Applies the automatic range to the axes that still follow the data and
  // queues a replot.
  void finishRedraw();
  const Windows& drawnWindows() const { return drawn_; }
  int curveCount() const;

  // --- axes ---
  // Fixed: x can be neither panned nor zoomed, y can, and x follows the data
  // again. Not fixed: both free.
  void setXFixed(bool fixed);
  bool xFixed() const { return xFixed_; }
  // Makes both axes follow the data again (the user's pan or zoom turns the
  // following off, per axis).
  void enableAutoRange();

  // --- state kept with the tab's source ---
  // Buttons back to "显示光标" and "测量相对值" (cursor and measurement off),
  // enabled or not.
  void resetButtons(bool enabled);
  // Click phase 0 and an empty measurement label.
  void resetMeasurement();
  void setButtonsEnabled(bool enabled);

  bool cursorOn() const;
  bool measurementOn() const;
  int clickPhase() const { return phase_; }
  QString labelText() const;
  QColor background() const { return background_; }
  // The cursor's text and whether it is visible; empty when there is no marker.
  QString cursorMarkerText() const;
  bool cursorMarkerVisible() const;
  // Where the cursor's text is drawn, in the plot's pixels.
  QRectF cursorMarkerRect() const;
  // Points of the measurement markers.
  QVector<QPointF> measurementPoints() const;

  // Nearest drawn sample to a mouse position in data coordinates.
  std::optional<Hit> GetRealPos(double mx, double my) const;

 public slots:
  void ShowCurser();
  void MeasureValue();
  void ChangeColor();
  void setBackground(const QColor& colour);
  void mouseMoved1(QMouseEvent* event);
  void mouseClicked1(QMouseEvent* event);

 private:
  void onPress(QMouseEvent* event);
  void onRelease(QMouseEvent* event);
  void setLabel(const QString& html);
  void setMeasurementPoints(const QVector<double>& xs, const QVector<double>& ys);
  void myPlot1(const QVector<double>& xs, const QVector<double>& ys) { setMeasurementPoints(xs, ys); }
  void replotOverlay();
  void placeCursorText();
  bool insideScene(const QPointF& pos) const;

  ViewConfig config_;
  QCustomPlot* plot_;
  QLabel* label_;
  QCPLayer* overlay_;
  QPointer<QAbstractButton> cursorButton_, measureButton_;
  std::function<Candidates()> candidates_;
  std::function<QColor(const QColor&)> colorPicker_;

  Windows drawn_;
  QVector<QCPGraph*> curves_;
  QMap<int, QVector<QCPGraphData>> pointBuffers_;
  QVector<std::pair<QCPRange, QCPRange>> curveRanges_;  // keys and values of each curve
  QCPItemText* cursorText_ = nullptr;
  QCPItemLine* cursorArrow_ = nullptr;
  QCPGraph* markers_ = nullptr;
  // Without buttons the state lives here; with buttons it is read from their texts.
  bool cursorOn_ = false, measureOn_ = false;
  int phase_ = 0;
  double ax_ = 0, ay_ = 0;
  bool aFloating_ = false;
  QString aText_;
  bool xFixed_ = false;
  bool autoX_ = true, autoY_ = true;
  QPoint pressPos_;
  bool pressed_ = false;
  QColor background_;
};

}  // namespace tarnvel::plot
