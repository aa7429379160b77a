// What the SWD print keeps of the received passes, per terminal and for the
// untagged input: the waveform lists, the texts not shown yet, each
// terminal's shown text, and the export lists. It files a delivered pass
// (17 lists of numbers or texts, index kUntagged the untagged input), hands
// the redraw what to draw, and is cleared on a mode change or "清除缓存".
// Every list keeps its newest values only (swd/KeptData.h).
#pragma once

#include <QMap>
#include <QStringList>
#include <QVariantList>
#include <QVector>

#include "plot/Window.h"
#include "swd/SwdExport.h"
#include "swd/TerminalDecoder.h"

namespace tarnvel::swd {

inline constexpr int kShownTextChars = 20000;  // a terminal's kept shown text

// The texts a data-display redraw shows: the untagged texts (taken only when
// a terminal is selected, else they wait), then per selected terminal its
// texts since the last redraw, in the order of the selection.
struct TextRedraw {
  struct Terminal {
    int terminal;
    QString text;
  };
  QString untagged;
  QVector<Terminal> terminals;
};

class TerminalData {
 public:
  TerminalData();

  // Files a pass of kListCount lists (anything else is ignored): numbers in
  // the waveform display, texts in the data display.
  void file(const QVariantList& pass, DisplayMode mode);
  // The count window of the newest `count` values of a plot list (a terminal
  // or kUntagged), x the sample index since the last clear.
  plot::Window window(int list, int count) const;
  // Takes the texts delivered since the last redraw for the `selected`
  // terminals, appending them to each one's shown text; the texts of the
  // terminals not selected are dropped (the export lists keep them).
  TextRedraw takeTexts(const QVector<int>& selected);
  // The export's wide integers, by their index in the kept export lists.
  ExactIntegers exactIntegers() const;
  void clear();

  QVector<QVector<double>> SignalDataListTerminals;  // 16 plot lists
  QVector<QVector<bool>> realTerminals;              // per value: a real (else an integer)
  QVector<double> saveDataUnTerminal1;               // untagged plot list
  QVector<bool> realUnTerminal;
  QVector<QStringList> SignalDataStrTerminals;  // 16: texts since the last redraw
  QStringList nowDataUnTerminal;                // untagged texts not shown yet
  QStringList saveDataLists;                    // 16 kept texts, newest kShownTextChars characters
  QVector<QVector<double>> SaveDataLists;       // 17 export number lists: 0 untagged, N + 1 terminal N
  QVector<QStringList> SaveDataStrs;            // 17 export text lists
  // The integers of the export number lists that a double cannot hold
  // exactly (beyond 2^53), per list by their count of values since the last
  // clear, and per list the number of older values dropped: the export
  // writes them with every digit.
  QVector<QMap<qint64, qint64>> SaveDataExact;
  QVector<qint64> saveDropped;
  // Per plot list (terminals, then untagged) the number of older values
  // dropped, which is the sample index of its first value; per export text
  // list its characters.
  QVector<qint64> plotDropped;
  QVector<qint64> saveTextChars;

 private:
  void fileNumbers(const QVariantList& pass);
  void fileTexts(const QVariantList& pass);
};

}  // namespace tarnvel::swd
