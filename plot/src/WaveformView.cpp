/*
 * A Qt widget that wraps a QCustomPlot with a rich-text label above it; it draws channel Windows
 * as curves, moves an arrow-and-text cursor with the mouse, and measures the difference between
 * two clicked samples. The owner calls clearPlot, then addCurve once per channel, then
 * finishRedraw, which sets the axes from the ranges addCurve gathered unless the user has panned
 * or zoomed them. Mouse handlers hit-test through GetRealPos, which asks the candidate source for
 * channels and searches the Windows kept in drawn_. Cursor and measurement items share the
 * buffered "markers" layer.
 */
#include "plot/WaveformView.h"

#include <qcustomplot.h>

#include <QAbstractButton>
#include <QColorDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <cmath>

#include "plot/ValueText.h"

namespace tarnvel::plot {

namespace {

const char* const kShowCursor = "显示光标";
const char* const kHideCursor = "隐藏光标";
const char* const kMeasure = "测量相对值";
const char* const kHideMeasure = "隐藏相对值";
const QColor kMarkerColour(85, 0, 127);

double roundTo(double v, int decimals) {
  const double f = std::pow(10.0, decimals);
  return std::round(v * f) / f;
}

}  // namespace

ViewConfig ViewConfig::uartPrint() {
  return ViewConfig{};
}

// x is shown as a sample index, picks use the Index rule, and cursor x is rounded to one decimal
// before the search.
ViewConfig ViewConfig::swdPrint() {
  ViewConfig c;
  c.xUnit = XUnit::Index;
  c.pickRule = PickRule::Index;
  c.cursorXDecimals = 1;
  return c;
}

// Picks take the sample nearest in x, the cursor is red, its items are hidden when it is switched
// off, and the x axis can be panned from the start.
ViewConfig ViewConfig::globalMonitor() {
  ViewConfig c;
  c.pickRule = PickRule::Nearest;
  c.cursorTextColor = QColor(255, 0, 0);
  c.cursorArrowColor = QColor(255, 0, 0);
  c.hideCursorWhenOff = true;
  c.xFixedAtStart = false;
  return c;
}

WaveformView::WaveformView(const ViewConfig& config, QWidget* parent)
    : QWidget(parent), config_(config), plot_(new QCustomPlot(this)), label_(new QLabel(this)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  label_->setTextFormat(Qt::RichText);
  label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  grid->addWidget(label_, 0, 0);
  grid->addWidget(plot_, 1, 0);
  grid->setRowStretch(1, 1);

  // Cursor and measurement items live on a buffered layer of their own, so
  // moving them repaints only that layer, not the curves.
  plot_->addLayer("markers", plot_->layer("main"), QCustomPlot::limAbove);
  overlay_ = plot_->layer("markers");
  overlay_->setMode(QCPLayer::lmBuffered);
  plot_->xAxis->setLabel(QString());
  plot_->yAxis->setLabel(QString());
  plot_->xAxis->grid()->setVisible(false);
  plot_->yAxis->grid()->setVisible(false);
  plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
  plot_->setMouseTracking(true);
  // Dense curves: antialiasing costs several times the drawing itself and
  // shows nothing at hundreds of samples per pixel column.
  plot_->setNotAntialiasedElements(QCP::aePlottables);
  plot_->setPlottingHint(QCP::phFastPolylines, true);  // the cursor follows the mouse without a button held
  setXFixed(config_.xFixedAtStart);

  connect(plot_, &QCustomPlot::mouseMove, this, &WaveformView::mouseMoved1);
  connect(plot_, &QCustomPlot::mousePress, this, &WaveformView::onPress);
  connect(plot_, &QCustomPlot::mouseRelease, this, &WaveformView::onRelease);
  // The user's pan or zoom stops the automatic range of the axes it moved.
  connect(plot_, &QCustomPlot::mouseWheel, this, [this] {
    autoY_ = false;
    if (!xFixed_) autoX_ = false;
  });
}

WaveformView::~WaveformView() = default;

void WaveformView::setButtons(QAbstractButton* cursorButton, QAbstractButton* measureButton) {
  cursorButton_ = cursorButton;
  measureButton_ = measureButton;
  // Buttons attached after a toggle show the current state rather than the initial one.
  if (cursorButton_) cursorButton_->setText(cursorOn_ ? kHideCursor : kShowCursor);
  if (measureButton_) measureButton_->setText(measureOn_ ? kHideMeasure : kMeasure);
}

void WaveformView::setCandidateSource(std::function<Candidates()> source) {
  candidates_ = std::move(source);
}

void WaveformView::setColorPicker(std::function<QColor(const QColor&)> picker) {
  colorPicker_ = std::move(picker);
}

bool WaveformView::cursorOn() const {
  return cursorOn_;
}
bool WaveformView::measurementOn() const {
  return measureOn_;
}
QString WaveformView::labelText() const {
  return label_->text();
}

// clearItems and clearGraphs delete the cursor items and the marker graph, so their pointers are
// nulled here and later calls skip them. pointBuffers_ is kept on purpose so that addCurve can
// reuse it.
void WaveformView::clearPlot() {
  plot_->clearGraphs();
  plot_->clearItems();
  curves_.clear();
  curveRanges_.clear();
  cursorText_ = nullptr;
  cursorArrow_ = nullptr;
  markers_ = nullptr;
  drawn_.clear();
}

void WaveformView::addCurve(int channel, const Window& window, const QColor& colour, bool shown) {
  // The window is recorded even for a hidden channel, so hit tests still search it whenever the
  // candidate source names that channel.
  drawn_[channel] = window;
  if (!shown) return;
  QCPGraph* g = plot_->addGraph();
  g->setPen(QPen(colour));
  g->setAdaptiveSampling(true);
  // The channel's point buffer is reused from tick to tick: once clearPlot has
  // dropped the previous graph, nobody else shares it, so it is refilled in
  // place without allocating (or constructing) anything.
  QVector<QCPGraphData>& buf = pointBuffers_[channel];
  // Only indices present in both x and y are drawn.
  const int n = std::min(window.x.size(), window.y.size());
  buf.resize(n);
  QCPGraphData* d = buf.data();
  QCPRange values(0, 0);
  for (int i = 0; i < n; ++i) {
    d[i].key = window.x[i];
    const double v = window.y[i];
    d[i].value = v;
    // The first value sets both ends, so an else-if is enough for the later ones.
    if (i == 0) {
      values = QCPRange(v, v);
    } else if (v < values.lower) {
      values.lower = v;
    } else if (v > values.upper) {
      values.upper = v;
    }
  }
  // An empty window adds no range and so has no effect on the automatic range.
  if (n > 0) curveRanges_.append({QCPRange(window.x.first(), window.x[n - 1]), values});
  auto container = QSharedPointer<QCPGraphDataContainer>::create();
  // The second argument tells the container that the keys are already sorted, which skips the
  // sort; x ascends in every window.
  container->set(buf, true);  // shares buf
  g->setData(container);
  curves_.append(g);
}

int WaveformView::curveCount() const {
  return curves_.size();
}

void WaveformView::finishRedraw() {
  // The automatic range covers the curves only (not the cursor or the
  // measurement markers); x is ascending in every window.
  for (int i = 0; i < curveRanges_.size(); ++i) {
    const auto& [keys, values] = curveRanges_[i];
    // The first curve's range replaces the axis range, and each later one widens it.
    if (autoX_) plot_->xAxis->setRange(i == 0 ? keys : plot_->xAxis->range().expanded(keys));
    if (autoY_) plot_->yAxis->setRange(i == 0 ? values : plot_->yAxis->range().expanded(values));
  }
  // A flat curve gets a visible span.
  for (QCPAxis* axis : {plot_->xAxis, plot_->yAxis}) {
    // For example, a single sample at y 5 gives the range 5..5, which becomes 4.5..5.5.
    if ((axis == plot_->xAxis ? autoX_ : autoY_) && !curveRanges_.isEmpty() && axis->range().size() <= 0) {
      const double c = axis->range().center();
      axis->setRange(c - 0.5, c + 0.5);
    }
  }
  // A queued replot merges with other requests into a single repaint.
  plot_->replot(QCustomPlot::rpQueuedReplot);
}

void WaveformView::setXFixed(bool fixed) {
  xFixed_ = fixed;
  // Nobody can move a fixed x axis, so it follows the data again.
  if (fixed) autoX_ = true;
  QCPAxisRect* rect = plot_->axisRect();
  // When x is fixed, only the vertical direction can be dragged or zoomed.
  const Qt::Orientations o = fixed ? Qt::Vertical : (Qt::Horizontal | Qt::Vertical);
  rect->setRangeDrag(o);
  rect->setRangeZoom(o);
}

void WaveformView::enableAutoRange() {
  autoX_ = autoY_ = true;
}

void WaveformView::resetButtons(bool enabled) {
  // Without hideCursorWhenOff, the cursor items stay where they were, but mouseMoved1 stops moving
  // them because cursorOn_ turns false.
  if (config_.hideCursorWhenOff && cursorArrow_) {
    cursorArrow_->setVisible(false);
    cursorText_->setVisible(false);
  }
  cursorOn_ = false;
  measureOn_ = false;
  if (cursorButton_) cursorButton_->setText(kShowCursor);
  if (measureButton_) measureButton_->setText(kMeasure);
  setButtonsEnabled(enabled);
}

void WaveformView::setButtonsEnabled(bool enabled) {
  if (cursorButton_) cursorButton_->setEnabled(enabled);
  if (measureButton_) measureButton_->setEnabled(enabled);
}

void WaveformView::resetMeasurement() {
  // phase_ 0 means the next click sets point A.
  phase_ = 0;
  ax_ = ay_ = 0;
  aText_.clear();
  setLabel(QString());
}

std::optional<Hit> WaveformView::GetRealPos(double mx, double my) const {
  if (!candidates_) return std::nullopt;
  // The candidate list is fetched again on every hit test, so it follows the owner's current
  // channel choice.
  const Candidates c = candidates_();
  return findNearest(drawn_, c.channels, mx, my, config_.pickRule, c.extra);
}

void WaveformView::ShowCurser() {
  if (!cursorOn_) {
    cursorArrow_ = new QCPItemLine(plot_);
    cursorText_ = new QCPItemText(plot_);
    cursorArrow_->setLayer(overlay_);
    cursorText_->setLayer(overlay_);
    cursorArrow_->setHead(QCPLineEnding::esSpikeArrow);
    cursorArrow_->end->setType(QCPItemPosition::ptPlotCoords);
    // The arrow points straight down at the sample; its tail sits 30 px above.
    cursorArrow_->start->setParentAnchor(cursorArrow_->end);
    cursorArrow_->start->setCoords(0, -30);
    // The head is filled with the pen's colour.
    if (config_.cursorArrowColor.isValid()) cursorArrow_->setPen(QPen(config_.cursorArrowColor));
    cursorText_->setPositionAlignment(Qt::AlignBottom | Qt::AlignHCenter);
    cursorText_->position->setParentAnchor(cursorArrow_->start);
    cursorText_->position->setCoords(0, -2);
    cursorText_->setColor(config_.cursorTextColor);
    // The items stay hidden until a mouse move over the plot area finds a sample.
    cursorArrow_->setVisible(false);
    cursorText_->setVisible(false);
    cursorOn_ = true;
    if (cursorButton_) cursorButton_->setText(kHideCursor);
  } else {
    cursorOn_ = false;
    if (cursorButton_) cursorButton_->setText(kShowCursor);
    if (config_.hideCursorWhenOff && cursorArrow_) {
      cursorArrow_->setVisible(false);
      cursorText_->setVisible(false);
      replotOverlay();
    }
  }
}

bool WaveformView::insideScene(const QPointF& pos) const {
  return plot_->axisRect()->rect().contains(pos.toPoint());
}

void WaveformView::mouseMoved1(QMouseEvent* event) {
  // Only a drag whose press began inside the axis rectangle counts as a pan here.
  if (event->buttons() != Qt::NoButton && plot_->axisRect()->rect().contains(pressPos_)) {
    // A drag pans the axes it may move: they stop following the data.
    autoY_ = false;
    if (!xFixed_) autoX_ = false;
  }
  if (!cursorOn_ || !cursorArrow_) return;
  const QPointF pos = event->localPos();
  if (!insideScene(pos)) {
    cursorArrow_->setVisible(false);
    cursorText_->setVisible(false);
    replotOverlay();
    return;
  }
  // Cursor x is rounded to the configured decimals and y to 6 before the search; clicks in
  // mouseClicked1 are not rounded.
  const double mx = roundTo(plot_->xAxis->pixelToCoord(pos.x()), config_.cursorXDecimals);
  const double my = roundTo(plot_->yAxis->pixelToCoord(pos.y()), 6);
  const auto hit = GetRealPos(mx, my);
  // When no sample is found, the cursor keeps its last position and visibility.
  if (!hit) return;
  cursorArrow_->setVisible(true);
  cursorText_->setVisible(true);
  cursorArrow_->end->setCoords(hit->x, hit->y);
  cursorText_->setText(cursorText(config_.xUnit, hit->x, valueText(hit->y, !hit->floating)));
  placeCursorText();
  replotOverlay();
}

// The arrow and its text go above the sample; where the text would leave the
// plot area (a maximum on the top edge, a sample near a side), they go below
// it, and the text is aligned to the side it would cross.
void WaveformView::placeCursorText() {
  const QRect area = plot_->axisRect()->rect();
  const QPointF at = cursorArrow_->end->pixelPosition();
  const QFontMetrics metrics(cursorText_->font());
  const QMargins pad = cursorText_->padding();
  const QSize size = metrics.boundingRect(QRect(), Qt::AlignCenter, cursorText_->text()).size() +
                     QSize(pad.left() + pad.right(), pad.top() + pad.bottom());
  constexpr int kArrow = 30, kGap = 2;
  // For example, with the area's top at 0, a sample 40 px down and text 20 px tall gives 40 - 30 -
  // 2 - 20 = -12, so the arrow and text go below.
  const bool above = at.y() - kArrow - kGap - size.height() >= area.top();
  // The text is anchored to the arrow's tail, so flipping the tail's offset carries the text with
  // it.
  cursorArrow_->start->setCoords(0, above ? -kArrow : kArrow);
  Qt::Alignment horizontal = Qt::AlignHCenter;
  if (at.x() - size.width() / 2.0 < area.left())
    horizontal = Qt::AlignLeft;
  else if (at.x() + size.width() / 2.0 > area.right())
    horizontal = Qt::AlignRight;
  cursorText_->setPositionAlignment((above ? Qt::AlignBottom : Qt::AlignTop) | horizontal);
  cursorText_->position->setCoords(0, above ? -kGap : kGap);
}

QRectF WaveformView::cursorMarkerRect() const {
  if (!cursorText_) return {};
  return QRectF(cursorText_->topLeft->pixelPosition(), cursorText_->bottomRight->pixelPosition());
}

void WaveformView::onPress(QMouseEvent* event) {
  pressPos_ = event->pos();
  pressed_ = true;
}

void WaveformView::onRelease(QMouseEvent* event) {
  // A press and release at nearly the same place is a click; a drag is a pan.
  const bool click = pressed_ && (event->pos() - pressPos_).manhattanLength() <= 3;
  pressed_ = false;
  if (click) mouseClicked1(event);
}

void WaveformView::mouseClicked1(QMouseEvent* event) {
  // While measuring, only left clicks count.
  if (!measureOn_ || event->button() != Qt::LeftButton) return;
  const QPointF pos = event->localPos();
  if (!insideScene(pos)) return;
  const auto hit = GetRealPos(plot_->xAxis->pixelToCoord(pos.x()), plot_->yAxis->pixelToCoord(pos.y()));
  if (!hit) return;
  const QString yText = valueText(hit->y, !hit->floating);
  // A two-step cycle: phase 0 records A, and phase 1 shows A, B and their difference, then returns
  // to 0. That label stays until the next A click replaces it.
  if (phase_ == 0) {
    aText_ = pointText(PointRole::A, config_.xUnit, hit->x, yText);
    setLabel(aText_);
    myPlot1({hit->x}, {hit->y});
    ax_ = hit->x;
    ay_ = hit->y;
    aFloating_ = hit->floating;
    phase_ = 1;
  } else {
    const QString bText = pointText(PointRole::B, config_.xUnit, hit->x, yText);
    // The y difference is B minus A, written as an integer only when neither sample is floating.
    const QString dy = differenceValueText(ay_, aFloating_, hit->y, hit->floating);
    // The x difference is B minus A; for example, A at 1.2 s and B at 1.7 s give 0.5, shown as
    // "500.0ms".
    const QString diff = pointText(PointRole::Difference, config_.xUnit, hit->x - ax_, dy);
    setLabel(aText_ + bText + diff);
    myPlot1({ax_, hit->x}, {ay_, hit->y});
    phase_ = 0;
    ax_ = ay_ = 0;
    aText_.clear();
  }
}

void WaveformView::MeasureValue() {
  if (!measureOn_) {
    markers_ = plot_->addGraph();
    markers_->setLayer(overlay_);
    markers_->setPen(QPen(kMarkerColour));
    markers_->setScatterStyle(
        QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(Qt::white), QBrush(kMarkerColour), 9));
    measureOn_ = true;
    if (measureButton_) measureButton_->setText(kHideMeasure);
  } else {
    measureOn_ = false;
    if (measureButton_) measureButton_->setText(kMeasure);
    phase_ = 0;
    ax_ = ay_ = 0;
    aText_.clear();
    // Empty lists wipe the A and B markers from the graph.
    setMeasurementPoints({}, {});
    setLabel(QString());
  }
  replotOverlay();
}

void WaveformView::setMeasurementPoints(const QVector<double>& xs, const QVector<double>& ys) {
  if (!markers_) return;
  markers_->setData(xs, ys, true);
  replotOverlay();
}

QVector<QPointF> WaveformView::measurementPoints() const {
  QVector<QPointF> out;
  if (!markers_) return out;
  for (auto it = markers_->data()->constBegin(); it != markers_->data()->constEnd(); ++it)
    out.append(QPointF(it->key, it->value));
  return out;
}

QString WaveformView::cursorMarkerText() const {
  return cursorText_ ? cursorText_->text() : QString();
}

bool WaveformView::cursorMarkerVisible() const {
  return cursorText_ && cursorText_->visible();
}

void WaveformView::setLabel(const QString& html) {
  label_->setText(html);
}

void WaveformView::replotOverlay() {
  // A buffered layer repaints alone once the plot has been laid out.
  if (plot_->isVisible() && plot_->axisRect()->rect().isValid())
    overlay_->replot();
  else
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

void WaveformView::ChangeColor() {
  // A picker set with setColorPicker takes the place of the dialog. The dialog starts from the
  // current background, or from white when none has been set, and offers an alpha channel.
  const QColor chosen = colorPicker_
                            ? colorPicker_(background_)
                            : QColorDialog::getColor(background_.isValid() ? background_ : Qt::white, this,
                                                     QString(), QColorDialog::ShowAlphaChannel);
  // A cancelled dialog returns an invalid colour, which leaves the background as it was.
  if (chosen.isValid()) setBackground(chosen);
}

void WaveformView::setBackground(const QColor& colour) {
  background_ = colour;
  plot_->setBackground(QBrush(colour));
  // The widget's own palette is changed too, so the label row shares the plot's colour.
  QPalette pal = palette();
  pal.setColor(QPalette::Window, colour);
  setPalette(pal);
  setAutoFillBackground(true);
  plot_->replot(QCustomPlot::rpQueuedReplot);
}

}  // namespace tarnvel::plot
