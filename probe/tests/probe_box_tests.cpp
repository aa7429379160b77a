#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <future>

#include "SimProbes.h"
#include "probe/ProbeBox.h"

using namespace tarnvel;

namespace {

TEST(ProbeBox, LeftPressRefreshesWhenTheCountChanges) {
  widgets::universal_module::MyComboBox combo(QStringList{});
  dap::ProbeList plugged;
  int enumerations = 0;
  probe::ProbeBox box(&combo, [&] {
    ++enumerations;
    return plugged;
  });

  // No probe: a press leaves the box empty.
  QTest::mousePress(&combo, Qt::LeftButton);
  EXPECT_EQ(combo.count(), 0);
  EXPECT_EQ(enumerations, 1);

  plugged = {dap::makeNetworkProbe("127.0.0.1:1", "Probe A CMSIS-DAP")};
  QTest::mousePress(&combo, Qt::RightButton);  // not a refresh
  QTest::mousePress(combo.lineEdit(), Qt::RightButton);
  EXPECT_EQ(enumerations, 1);
  EXPECT_EQ(combo.count(), 0);
  // Most of the box is its read-only line edit: a press there counts too.
  QTest::mousePress(combo.lineEdit(), Qt::LeftButton);
  ASSERT_EQ(combo.count(), 1);
  EXPECT_EQ(combo.itemText(0), "Probe A CMSIS-DAP");
  EXPECT_EQ(box.daplinks.find("Probe A CMSIS-DAP"), plugged[0]);

  // Another probe in place of the first: same count, the box stays as it was.
  plugged = {dap::makeNetworkProbe("127.0.0.1:2", "Probe B CMSIS-DAP")};
  QTest::mousePress(&combo, Qt::LeftButton);
  EXPECT_EQ(combo.itemText(0), "Probe A CMSIS-DAP");
  plugged.push_back(dap::makeNetworkProbe("127.0.0.1:3", "Probe B CMSIS-DAP"));
  QTest::mousePress(&combo, Qt::LeftButton);
  ASSERT_EQ(combo.count(), 2);
  EXPECT_EQ(combo.itemText(1), "Probe B CMSIS-DAP");
  EXPECT_EQ(box.daplinks.find("Probe B CMSIS-DAP"), plugged[1]);
}

// A slow enumeration (a probe taking its time-out) does not hold the GUI
// thread: the press returns after a moment, the box fills when the answers are
// in, keeping the chosen entry; presses meanwhile start no second enumeration.
TEST(ProbeBox, SlowEnumerationFillsTheBoxLaterKeepingTheChoice) {
  widgets::universal_module::MyComboBox combo(QStringList{});
  dap::ProbeList plugged = {dap::makeNetworkProbe("127.0.0.1:1", "Probe A CMSIS-DAP"),
                            dap::makeNetworkProbe("127.0.0.1:2", "Probe B CMSIS-DAP")};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> enumerations{0};
  probe::ProbeBox box(&combo, [&] {
    if (++enumerations == 2) released.wait();
    return plugged;
  });
  box.detect_daplink();
  ASSERT_EQ(combo.count(), 2);
  combo.setCurrentIndex(1);

  plugged.insert(plugged.begin(), dap::makeNetworkProbe("127.0.0.1:3", "Probe C CMSIS-DAP"));
  QElapsedTimer pressing;
  pressing.start();
  QTest::mousePress(&combo, Qt::LeftButton);
  EXPECT_LT(pressing.elapsed(), probe::ProbeBox::kRefreshWait.count() + 200);
  EXPECT_TRUE(box.refreshing());
  EXPECT_EQ(combo.count(), 2);
  QTest::mousePress(&combo, Qt::LeftButton);
  EXPECT_EQ(enumerations, 2);

  QSignalSpy refreshed(&box, &probe::ProbeBox::refreshed);
  release.set_value();
  ASSERT_TRUE(refreshed.wait(5000));
  EXPECT_FALSE(box.refreshing());
  ASSERT_EQ(combo.count(), 3);
  EXPECT_EQ(combo.itemText(0), "Probe C CMSIS-DAP");
  EXPECT_EQ(combo.currentText(), "Probe B CMSIS-DAP");
  EXPECT_EQ(box.daplinks.find("Probe C CMSIS-DAP"), plugged[0]);
}

TEST(ProbeBox, ClockAndResetBoxes) {
  std::unique_ptr<widgets::universal_module::MyComboBox1> clock(probe::makeClockBox());
  EXPECT_EQ(clock->count(), 11);
  EXPECT_EQ(clock->currentText(), "1MHz");
  EXPECT_EQ(clock->itemText(10), "5KHz");
  std::unique_ptr<widgets::universal_module::MyComboBox1> reset(probe::makeResetBox());
  EXPECT_EQ(reset->currentText(), "不复位");
  EXPECT_EQ(reset->itemText(2), "硬件复位");
}

TEST(ProbeBox, ListsANetworkProbeFromTheSimulator) {
  tarnvel::probe::test::SimProbeOnTcp sim("Tarnvel Simulated CMSIS-DAP");
  widgets::universal_module::MyComboBox combo(QStringList{});
  probe::ProbeBox box(&combo, [&] { return dap::enumerateProbes({sim.hostPort(), "127.0.0.1:1"}); });
  box.detect_daplink();
  ASSERT_EQ(combo.count(), 1);  // the unreachable entry is left out
  EXPECT_EQ(combo.itemText(0), "Tarnvel Simulated CMSIS-DAP");
}

}  // namespace
