// The UART print's channel sample lists: values and time stamps per channel,
// kept under "drawdata<n>" and "timedata<n>", with the rules that keep them
// bounded and right for drawing. Plain Qt Core; the tab only feeds and reads it.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QVector>

#include "uart/FrameDecoder.h"

namespace tarnvel::uart {

class ChannelData {
 public:
  // A channel that grows past MaxSaveCount values keeps its newest kKeepAfterCut.
  static constexpr int kKeepAfterCut = 50000;

  ChannelData();

  // Appends every frame's values and stamps to their channels.
  void append(const QVector<Frame>& frames);
  // Empties every channel.
  void clearLists();
  // Before drawing `channels`. The first redraw after an open, a type change
  // or a new channel choice (isfirstdraw == 0) drops each drawn channel's first
  // sample, which may be stamped before that moment, and draws nothing: false.
  // After a clear or type change (is_clear), records queued with stamps of the
  // old time origin are cut at the first backward step of each drawn channel.
  bool prepareRedraw(const QVector<int>& channels);

  QVector<double>& values(int ch) { return data_sum_1[drawKey(ch)]; }
  QVector<double>& stamps(int ch) { return time_sum[timeKey(ch)]; }
  QVector<double> valuesOf(int ch) const { return data_sum_1.value(drawKey(ch)); }
  // Every channel's values, channel 0 first.
  QVector<QVector<double>> channelValues() const;

  static QString drawKey(int ch) { return QStringLiteral("drawdata%1").arg(ch); }
  static QString timeKey(int ch) { return QStringLiteral("timedata%1").arg(ch); }

  QMap<QString, QVector<double>> data_sum_1;
  QMap<QString, QVector<double>> time_sum;
  int MaxSaveCount = 200000;
  int isfirstdraw = 0;
  bool is_clear = true;
};

}  // namespace tarnvel::uart
