#include <gtest/gtest.h>

#include "swd/KeptData.h"
#include "swd/TerminalData.h"

namespace tarnvel::swd {
namespace {

QVariantList pass(std::initializer_list<std::pair<int, QVariantList>> lists) {
  QVariantList all;
  for (int i = 0; i < kListCount; ++i) all.append(QVariant(QVariantList{}));
  for (const auto& [i, l] : lists) all[i] = QVariant(l);
  return all;
}

// Numbers go to the plot list of their terminal (or the untagged one) and to
// the export list N + 1 (0 untagged); integers beyond a double's precision
// are kept exactly for the export.
TEST(TerminalData, FilesNumbersByList) {
  TerminalData d;
  d.file(pass({{0, {qlonglong(1), 2.5}}, {15, {qlonglong(9007199254740993)}}, {kUntagged, {-3.0}}}),
         DisplayMode::Waveform);
  d.file(pass({{0, {qlonglong(7)}}}), DisplayMode::Waveform);
  EXPECT_EQ(d.SignalDataListTerminals[0], (QVector<double>{1, 2.5, 7}));
  EXPECT_EQ(d.realTerminals[0], (QVector<bool>{false, true, false}));
  EXPECT_EQ(d.saveDataUnTerminal1, QVector<double>{-3});
  EXPECT_EQ(d.realUnTerminal, QVector<bool>{true});
  EXPECT_EQ(d.SaveDataLists[1], (QVector<double>{1, 2.5, 7}));
  EXPECT_EQ(d.SaveDataLists[0], QVector<double>{-3});
  EXPECT_EQ(d.SaveDataLists[16].size(), 1);
  EXPECT_EQ(d.exactIntegers()[16].value(0), 9007199254740993);
  EXPECT_TRUE(d.exactIntegers()[1].isEmpty());
  for (const QStringList& texts : d.SaveDataStrs) EXPECT_TRUE(texts.isEmpty());

  // A pass of another shape (a thread's notice) files nothing.
  d.file(QVariantList{QString("closed")}, DisplayMode::Waveform);
  d.file(QVariantList{QVariant(QVariantList{qlonglong(5)})}, DisplayMode::Waveform);
  EXPECT_EQ(d.SignalDataListTerminals[0].size(), 3);

  d.clear();
  EXPECT_TRUE(d.SignalDataListTerminals[0].isEmpty());
  EXPECT_TRUE(d.SaveDataLists[16].isEmpty());
  EXPECT_TRUE(d.exactIntegers()[16].isEmpty());
}

// Past the cap the oldest values go: the window's x stays the sample index
// since the clear, and a wide integer keeps its index in the kept list.
TEST(TerminalData, WindowAndExactIndexAfterDrops) {
  TerminalData d;
  const int total = kKeptValues + kKeptValues / 8 + 100;
  QVariantList numbers;
  for (int k = 0; k < total; ++k) numbers.append(k == 0 ? qlonglong(9007199254740993) : qlonglong(k));
  d.file(pass({{3, numbers}}), DisplayMode::Waveform);
  d.file(pass({{3, {qlonglong(-9007199254740993)}}}), DisplayMode::Waveform);
  ASSERT_EQ(d.SignalDataListTerminals[3].size(), kKeptValues + 1);
  const plot::Window w = d.window(3, 4);
  EXPECT_EQ(w.x, (QVector<double>{double(total - 3), double(total - 2), double(total - 1), double(total)}));
  EXPECT_EQ(w.y.first(), total - 3);
  EXPECT_FALSE(w.isFloating(0));
  const ExactIntegers exact = d.exactIntegers();
  ASSERT_EQ(exact[4].size(), 1) << "the first wide integer went with the dropped values";
  EXPECT_EQ(exact[4].value(kKeptValues), -9007199254740993);

  d.file(pass({{kUntagged, {1.5, 2.5, 3.5}}}), DisplayMode::Waveform);
  const plot::Window u = d.window(kUntagged, 2);
  EXPECT_EQ(u.x, (QVector<double>{1, 2}));
  EXPECT_EQ(u.y, (QVector<double>{2.5, 3.5}));
  EXPECT_TRUE(u.isFloating(1));
}

// What a data-display redraw gets, per selection: the untagged texts only
// when a terminal is selected, the selected terminals' texts in order, and
// every terminal's pending texts gone afterwards.
TEST(TerminalData, TextRedrawPerSelection) {
  struct Case {
    const char* name;
    QVector<int> selected;
    QString untagged;                    // expected
    QVector<QPair<int, QString>> shown;  // expected
    bool untaggedWaits;
  };
  const Case cases[] = {
      {"two terminals", {0, 2}, "boot!", {{0, ":hello world"}, {2, ""}}, false},
      {"one terminal", {5}, "boot!", {{5, "five"}}, false},
      {"none selected", {}, "", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalData d;
    d.file(pass({{0, {QString(":hello"), QString(" world")}},
                 {5, {QString("five")}},
                 {7, {QString("unseen")}},
                 {kUntagged, {QString("boot"), QString("!")}}}),
           DisplayMode::Data);
    const TextRedraw r = d.takeTexts(c.selected);
    EXPECT_EQ(r.untagged, c.untagged);
    ASSERT_EQ(r.terminals.size(), c.shown.size());
    for (int i = 0; i < c.shown.size(); ++i) {
      EXPECT_EQ(r.terminals[i].terminal, c.shown[i].first);
      EXPECT_EQ(r.terminals[i].text, c.shown[i].second);
      EXPECT_EQ(d.saveDataLists[c.shown[i].first], c.shown[i].second);
    }
    EXPECT_EQ(d.nowDataUnTerminal.isEmpty(), !c.untaggedWaits);
    for (int t = 0; t < kTerminalCount; ++t) EXPECT_TRUE(d.SignalDataStrTerminals[t].isEmpty()) << t;
    EXPECT_TRUE(d.saveDataLists[7].isEmpty()) << "an unselected terminal's text is never shown";
    EXPECT_EQ(d.SaveDataStrs[8], QStringList{"unseen"}) << "the export keeps it";
    EXPECT_EQ(d.SaveDataStrs[0], (QStringList{"boot", "!"}));
    EXPECT_EQ(d.saveTextChars[1], 12);
    EXPECT_TRUE(d.SignalDataListTerminals[0].isEmpty()) << "texts are not plotted";
  }
}

// A clear takes the texts that wait to be shown with it, untagged ones too:
// the next redraw shows only what arrived after it.
TEST(TerminalData, ClearTakesTheWaitingTexts) {
  TerminalData d;
  d.file(pass({{1, {QString("old")}}, {kUntagged, {QString("old untagged")}}}), DisplayMode::Data);
  d.takeTexts({});  // nothing selected: the untagged texts wait
  d.clear();
  d.file(pass({{1, {QString("new")}}, {kUntagged, {QString("new untagged")}}}), DisplayMode::Data);
  const TextRedraw r = d.takeTexts({1});
  EXPECT_EQ(r.untagged, "new untagged");
  ASSERT_EQ(r.terminals.size(), 1);
  EXPECT_EQ(r.terminals[0].text, "new");
}

// A terminal's shown text keeps its newest characters across redraws.
TEST(TerminalData, ShownTextKeepsTheNewest) {
  TerminalData d;
  QString text;
  for (int k = 0; k < kShownTextChars + 500; ++k) text += QChar('a' + k % 26);
  d.file(pass({{1, {text.left(300)}}}), DisplayMode::Data);
  d.takeTexts({1});
  d.file(pass({{1, {text.mid(300)}}}), DisplayMode::Data);
  d.takeTexts({1});
  EXPECT_EQ(d.saveDataLists[1], text.right(kShownTextChars));
}

}  // namespace
}  // namespace tarnvel::swd
