// Draws the program's artwork into a run folder's Images/: the splash image,
// the window icon and the two Help menu icons.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>
#include <cmath>
#include <cstdio>

namespace {

// Colours shared by the icon and the splash.
const QColor kInk(18, 26, 38);
const QColor kTrace(64, 220, 160);
const QColor kAccent(255, 170, 40);

// Samples a sine wave at 201 points across the width of r, centred vertically, with an amplitude
// of half r's height. The sine is subtracted because y grows downward. With 1.5 cycles and phase
// 0, the wave starts on the centre line and reaches the top at a sixth of the width.
QPainterPath wave(const QRectF& r, double cycles, double phase) {
  QPainterPath p;
  const int steps = 200;
  for (int i = 0; i <= steps; ++i) {
    const double t = double(i) / steps;
    const double y = r.center().y() - std::sin(2 * M_PI * cycles * t + phase) * r.height() / 2;
    const QPointF pt(r.left() + t * r.width(), y);
    i == 0 ? p.moveTo(pt) : p.lineTo(pt);
  }
  return p;
}

// The icon drawn on `p` in a square of side `s`: on a raster image at each
// size, and as vector paths for the scalable icon.
void drawIcon(QPainter& p, double s) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(kInk);
  p.setPen(QPen(QColor(70, 90, 120), s / 32));
  // The body is inset 6% on each side, with corners rounded to 16% of the side.
  p.drawRoundedRect(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88), s * 0.16, s * 0.16);
  // Chip pins on the left and right.
  p.setPen(QPen(QColor(150, 165, 185), s / 24, Qt::SolidLine, Qt::RoundCap));
  for (int i = 0; i < 3; ++i) {
    const double y = s * (0.32 + 0.18 * i);
    // Pins reach from 1% to 10% in from each edge, at 32%, 50% and 68% of the height.
    p.drawLine(QPointF(s * 0.01, y), QPointF(s * 0.1, y));
    p.drawLine(QPointF(s * 0.9, y), QPointF(s * 0.99, y));
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(kTrace, s / 14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // The trace fills the middle 64% of the width and 40% of the height with 1.5 cycles.
  p.drawPath(wave(QRectF(s * 0.18, s * 0.3, s * 0.64, s * 0.4), 1.5, 0));
  p.setPen(QPen(kAccent, s / 20, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(s * 0.62, s * 0.2), QPointF(s * 0.62, s * 0.8));
}

QImage icon(int size) {
  // Filled transparent so the rounded corners and the gaps between pins stay see-through.
  QImage img(size, size, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  drawIcon(p, size);
  return img;
}

bool scalableIcon(const QString& path) {
  QSvgGenerator svg;
  svg.setFileName(path);
  // A size and view box of 256 match the side passed to drawIcon, so the paths exactly fill the
  // view box.
  svg.setSize(QSize(256, 256));
  svg.setViewBox(QRect(0, 0, 256, 256));
  svg.setTitle(QStringLiteral("Tarnvel"));
  QPainter p;
  // A failed begin, such as on an unwritable path, returns false instead of drawing. end's result
  // reports whether the writing finished.
  if (!p.begin(&svg)) return false;
  drawIcon(p, 256);
  return p.end();
}

QImage manualIcon(int s) {
  QImage img(s, s, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kInk, s / 16.0));
  p.setBrush(QColor(245, 240, 225));
  p.drawRoundedRect(QRectF(s * 0.2, s * 0.1, s * 0.6, s * 0.8), s * 0.06, s * 0.06);
  p.setBrush(QColor(60, 120, 200));
  // A coloured spine covers the left 12% of the page.
  p.drawRect(QRectF(s * 0.2, s * 0.1, s * 0.12, s * 0.8));
  p.setPen(QPen(QColor(90, 90, 90), s / 20.0));
  for (int i = 0; i < 4; ++i)
    p.drawLine(QPointF(s * 0.42, s * (0.3 + 0.13 * i)), QPointF(s * 0.7, s * (0.3 + 0.13 * i)));
  return img;
}

QImage aboutIcon(int s) {
  QImage img(s, s, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(40, 110, 200));
  p.drawEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
  p.setBrush(Qt::white);
  // A dot above a rounded bar, both white on the filled circle.
  p.drawEllipse(QRectF(s * 0.44, s * 0.2, s * 0.12, s * 0.12));
  p.drawRoundedRect(QRectF(s * 0.44, s * 0.4, s * 0.12, s * 0.4), s * 0.04, s * 0.04);
  return img;
}

QImage splash() {
  const int w = 1200, h = 675;
  // An opaque format is enough because the gradient covers every pixel.
  QImage img(w, h, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, h);
  g.setColorAt(0, QColor(14, 22, 34));
  g.setColorAt(1, QColor(28, 44, 66));
  p.fillRect(img.rect(), g);
  // Oscilloscope grid.
  p.setPen(QPen(QColor(255, 255, 255, 22), 1));
  // Grid lines every 60 pixels in both directions, in faint translucent white.
  for (int x = 0; x < w; x += 60) p.drawLine(x, 0, x, h);
  for (int y = 0; y < h; y += 60) p.drawLine(0, y, w, y);
  const QColor traces[] = {kTrace, QColor(90, 160, 255), kAccent};
  for (int i = 0; i < 3; ++i) {
    p.setPen(QPen(traces[i], 3));
    // Three traces in bands 70 pixels apart, starting at y 380. Each band is 10 pixels shorter and
    // has one more cycle than the last: band 0 is 60 high with 2.5 cycles, and band 2, at y 520,
    // is 40 high with 4.5.
    p.drawPath(wave(QRectF(0, 380 + i * 70, w, 60 - i * 10), 2.5 + i, i * 1.3));
  }
  // The 256-pixel icon is scaled down into a 150-pixel square.
  p.drawImage(QRect(90, 110, 150, 150), icon(256));
  p.setPen(Qt::white);
  QFont title(QStringLiteral("Noto Sans CJK SC"), 64, QFont::Bold);
  p.setFont(title);
  p.drawText(QRect(270, 105, 900, 100), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Tarnvel"));
  QFont sub(QStringLiteral("Noto Sans CJK SC"), 20);
  p.setFont(sub);
  p.setPen(QColor(200, 215, 235));
  p.drawText(QRect(275, 200, 900, 50), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("V1.0.9  ·  UART 打印 · SWD 打印 · 全局变量监视"));
  p.setFont(QFont(QStringLiteral("Noto Sans CJK SC"), 14));
  p.setPen(QColor(150, 170, 195));
  // The status text is right-aligned 30 pixels from the right edge, in the bottom 50 pixels.
  p.drawText(QRect(0, h - 50, w - 30, 40), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("正在启动…"));
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  // The platform must be set before QGuiApplication exists. It defaults to offscreen so the tool
  // runs without a display, and an explicit setting is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // Accepts only OUTDIR, or OUTDIR --icons ICONDIR; any other argument count or option exits with
  // 2.
  if (argc != 2 && !(argc == 4 && QByteArray(argv[2]) == "--icons")) {
    std::fprintf(stderr, "usage: tarnvel-artwork OUTDIR [--icons ICONDIR]\n");
    return 2;
  }
  QDir out(QString::fromLocal8Bit(argv[1]));
  // mkpath of "." creates the output directory itself, with any missing parents.
  if (!out.mkpath(QStringLiteral("."))) return 1;
  // && stops at the first failed save, so later files are not written. Saving as ICO needs Qt's
  // ICO image plugin.
  bool ok = splash().save(out.filePath(QStringLiteral("Start.png"))) &&
            icon(64).save(out.filePath(QStringLiteral("Tarnvel.ico")), "ICO") &&
            manualIcon(32).save(out.filePath(QStringLiteral("user.png"))) &&
            aboutIcon(32).save(out.filePath(QStringLiteral("about.png")));
  // The desktop icon, drawn at each size of the icon theme (NxN/apps/tarnvel.png)
  // and as a scalable one (scalable/apps/tarnvel.svg).
  if (argc == 4) {
    const QDir icons(QString::fromLocal8Bit(argv[3]));
    for (int size : {16, 32, 48, 64, 128, 256}) {
      // The argument fills both placeholders, so 48 gives 48x48/apps.
      const QString dir = QStringLiteral("%1x%1/apps").arg(size);
      // Once ok is false, && skips the remaining sizes and the scalable icon.
      ok = ok && icons.mkpath(dir) && icon(size).save(icons.filePath(dir + QStringLiteral("/tarnvel.png")));
    }
    ok = ok && icons.mkpath(QStringLiteral("scalable/apps")) &&
         scalableIcon(icons.filePath(QStringLiteral("scalable/apps/tarnvel.svg")));
  }
  // Exit status 1 means some file could not be written or a directory could not be made.
  return ok ? 0 : 1;
}
