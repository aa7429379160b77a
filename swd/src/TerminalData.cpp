/*
 * Stores decoded terminal output for two uses at once: bounded plot and display buffers, and
 * export lists indexed by exportIndex. file routes each pass to fileNumbers or fileTexts by
 * display mode. window reads the plot buffers, takeTexts hands pending texts to the display, and
 * exactIntegers maps stored wide integers to export positions. The dropped counters keep positions
 * meaningful after old values are trimmed from the front, and clear resets every buffer and
 * counter together.
 */
#include "swd/TerminalData.h"

#include "swd/KeptData.h"
#include "xls/Workbook.h"

namespace tarnvel::swd {

namespace {

// Export lists: 0 the untagged input, N + 1 terminal N.
int exportIndex(int list) {
  return list == kUntagged ? 0 : list + 1;
}

}  // namespace

TerminalData::TerminalData()
    : SignalDataListTerminals(kTerminalCount),
      realTerminals(kTerminalCount),
      SignalDataStrTerminals(kTerminalCount),
      saveDataLists(QVector<QString>(kTerminalCount).toList()),
      SaveDataLists(kListCount),
      SaveDataStrs(kListCount),
      SaveDataExact(kListCount),
      saveDropped(kListCount, 0),
      plotDropped(kListCount, 0),
      saveTextChars(kListCount, 0) {}

void TerminalData::file(const QVariantList& pass, DisplayMode mode) {
  // A pass of any other length is ignored whole, so the loops below can index pass[i] for every
  // list.
  if (pass.size() != kListCount) return;
  if (mode == DisplayMode::Waveform) {
    fileNumbers(pass);
  } else {
    fileTexts(pass);
  }
}

void TerminalData::fileNumbers(const QVariantList& pass) {
  for (int i = 0; i < kListCount; ++i) {
    QVector<double>& plot = i == kUntagged ? saveDataUnTerminal1 : SignalDataListTerminals[i];
    QVector<bool>& real = i == kUntagged ? realUnTerminal : realTerminals[i];
    const int li = exportIndex(i);
    QVector<double>& save = SaveDataLists[li];
    for (const QVariant& v : pass[i].toList()) {
      plot.append(v.toDouble());
      // real records which entries arrived as doubles. It grows and is trimmed in step with plot,
      // so both stay aligned by index.
      real.append(v.userType() == QMetaType::Double);
      if (v.userType() == QMetaType::LongLong && !tarnvel::xls::doubleHoldsExactly(int64_t(v.toLongLong())))
        SaveDataExact[li].insert(saveDropped[li] + save.size(), v.toLongLong());
      save.append(v.toDouble());
    }
    const int dropped = dropOldest(plot, kKeptValues);
    dropOldest(real, kKeptValues);
    // plotDropped accumulates the values trimmed from this plot list, and window passes it on with
    // the buffers.
    plotDropped[i] += dropped;
    if (const int gone = dropOldest(save, kKeptValues)) {
      saveDropped[li] += gone;
      // Wide integers whose keys fell below the trimmed count belong to values no longer held, so
      // they are erased oldest first.
      QMap<qint64, qint64>& wide = SaveDataExact[li];
      while (!wide.isEmpty() && wide.firstKey() < saveDropped[li]) wide.erase(wide.begin());
    }
  }
}

void TerminalData::fileTexts(const QVariantList& pass) {
  for (int i = 0; i < kListCount; ++i) {
    QStringList& pending = i == kUntagged ? nowDataUnTerminal : SignalDataStrTerminals[i];
    QStringList& save = SaveDataStrs[exportIndex(i)];
    qint64& chars = saveTextChars[exportIndex(i)];
    for (const QVariant& v : pass[i].toList()) {
      pending.append(v.toString());
      save.append(v.toString());
      chars += save.last().size();
    }
    dropOldestTexts(save, chars);
  }
}

plot::Window TerminalData::window(int list, int count) const {
  const bool untagged = list == kUntagged;
  // The untagged list reads its own buffers, and every other list reads its terminal's.
  // plotDropped[list] goes along so the window can account for values trimmed from the front.
  return plot::countWindow(untagged ? saveDataUnTerminal1 : SignalDataListTerminals[list], count, false,
                           untagged ? realUnTerminal : realTerminals[list], double(plotDropped[list]));
}

TextRedraw TerminalData::takeTexts(const QVector<int>& selected) {
  TextRedraw r;
  // Untagged pending text is taken and cleared only when some terminal is selected; with none
  // selected it keeps accumulating.
  if (!selected.isEmpty()) {
    r.untagged = nowDataUnTerminal.join(QString());
    nowDataUnTerminal.clear();
  }
  for (int t : selected) {
    const QString s = SignalDataStrTerminals[t].join(QString());
    // Each shown terminal's display text keeps only its last kShownTextChars characters.
    saveDataLists[t] = (saveDataLists[t] + s).right(kShownTextChars);
    SignalDataStrTerminals[t].clear();
    r.terminals.append({t, s});
  }
  // Unselected terminals are never shown; their texts stay in the export lists.
  for (int t = 0; t < kTerminalCount; ++t) {
    if (!selected.contains(t)) SignalDataStrTerminals[t].clear();
  }
  return r;
}

ExactIntegers TerminalData::exactIntegers() const {
  ExactIntegers exact(kListCount);
  for (int li = 0; li < kListCount; ++li) {
    for (auto w = SaveDataExact[li].cbegin(); w != SaveDataExact[li].cend(); ++w)
      exact[li].insert(int(w.key() - saveDropped[li]), w.value());
  }
  return exact;
}

void TerminalData::clear() {
  saveDataUnTerminal1.clear();
  nowDataUnTerminal.clear();  // untagged texts not shown yet go with the rest
  realUnTerminal.clear();
  for (int t = 0; t < kTerminalCount; ++t) {
    SignalDataListTerminals[t].clear();
    realTerminals[t].clear();
    SignalDataStrTerminals[t].clear();
    saveDataLists[t].clear();
  }
  for (auto& l : SaveDataLists) l.clear();
  for (auto& l : SaveDataExact) l.clear();
  saveDropped.fill(0);
  for (auto& l : SaveDataStrs) l.clear();
  plotDropped.fill(0);
  saveTextChars.fill(0);
}

}  // namespace tarnvel::swd
