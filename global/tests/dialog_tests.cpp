// The selection dialog and the image-choosing flow, headless; message boxes answered by the recorder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <functional>

#include "common/Settings.h"
#include "global/ImageChooser.h"
#include "global/Variable.h"
#include "widgets/InfoWidget.h"
#include "widgets/MessageBox.h"

using namespace tarnvel::global;
namespace elf = tarnvel::elf;

namespace {

// Builds one record: name, type text, size in bytes and a hex address without prefix, plus the
// kind ("Struct" or "Array"), array dimensions and members; an empty kind is a plain variable.
elf::ValueParameter rec(const QString& name, const QString& type, int size, const QString& address,
                   const QString& kind = {}, QList<int> dims = {}, QList<elf::ValueParameter> children = {}) {
  elf::ValueParameter r;
  r.name = name;
  r.type = type;
  r.size = size;
  r.address = address;
  r.Type = kind;
  r.Size = dims;
  r.Children = children;
  return r;
}

// Two source files cover each row kind: scalars, a bit-field, nested structures, pointers, one- to
// three-dimensional arrays, a struct array, an array with no address and one with 2000-element
// rows.
QList<elf::PathParameter> sampleGroups() {
  elf::ValueParameter bits = rec("ready", "unsigned int", 4, "20000104");
  // Only the flag marks a bit-field, so the dialog has to show it and refuse it.
  bits.is_bitfield = true;
  const QList<elf::ValueParameter> sensor = {
      rec("id", "int", 4, "20000100"), bits,
      rec("range", "", 8, "20000108", "Struct", {}, {rec("lo", "short int", 2, "20000108")})};
  return {
      {"/work/proj/../app/main.c",
       {rec("counter", "unsigned int", 4, "20000000"),
        rec("g_sensor", "Sensor", 20, "20000100", "Struct", {}, sensor),
        rec("g_callback", "void*", 4, "20000020"), rec("g_pvoid", "", 0, "20000024"),
        rec("g_psensor", "struct", 4, "20000028", "Struct"),
        rec("g_buf", "int", 4, "20000000", "Array", {10}),
        rec("g_matrix", "short int", 2, "20000200", "Array", {2, 3}),
        rec("g_points", "Point", 4, "20000300", "Struct", {4},
            {rec("x", "short int", 2, "20000300"), rec("y", "short int", 2, "20000302")}),
        rec("g_empty", "int", 4, "", "Array", {4}), rec("g_cube", "char", 1, "20000500", "Array", {2, 2, 3}),
        rec("g_wide", "char", 1, "20000600", "Array", {2, 2000})}},
      {"/work/proj/../drivers/motor.c", {rec("g_speed", "float", 4, "20000400")}},
  };
}

// Exact, recursive match on column 0 text; the first hit, or null.
QTreeWidgetItem* find(QTreeWidget* tree, const QString& text) {
  const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
  return found.isEmpty() ? nullptr : found.first();
}

// Fills parameters before init_ui, since the tree is built from them; with none, init_ui builds no
// tree at all.
struct Dialog {
  Variable v{nullptr, {}};
  Dialog() {
    v.parameters = sampleGroups();
    v.init_ui();
  }
  // EXPECT rather than ASSERT lets a missing row fail with its text while the test goes on;
  // callers that dereference the row assert themselves.
  QTreeWidgetItem* row(const QString& text) {
    QTreeWidgetItem* item = find(v.tree, text);
    EXPECT_NE(item, nullptr) << text.toStdString();
    return item;
  }
  // The index editor is the row's item widget in column 1; null for rows without one.
  QLineEdit* indexEntry(const QString& text) {
    return qobject_cast<QLineEdit*>(v.tree->itemWidget(row(text), 1));
  }
  // The ASSERT only leaves this helper, not the test, when the array row has no editor; Return
  // submits the typed index.
  void typeIndex(const QString& array, const QString& index) {
    QLineEdit* e = indexEntry(array);
    ASSERT_NE(e, nullptr);
    e->setText(index);
    QTest::keyClick(e, Qt::Key_Return);
  }
  // The handler is connected before SelectOK, which emits in the same thread, so got is filled by
  // the time SelectOK returns.
  QList<SelectionEntry> ok() {
    QList<SelectionEntry> got;
    QObject::connect(&v, &Variable::my_signal, &v, [&](const QList<SelectionEntry>& e) { got = e; });
    v.SelectOK();
    return got;
  }
};

// Element 1 of each entry is the row's text.
QStringList texts(const QList<SelectionEntry>& entries) {
  QStringList out;
  for (const SelectionEntry& e : entries) out << e[1].toString();
  return out;
}

TEST(VariableDialog, RowKindsTextsAndTickBoxes) {
  Dialog d;
  // The title text is compared as shown, untranslated.
  EXPECT_EQ(d.v.windowTitle(), "全局变量(至少需选中一项)");
  ASSERT_EQ(d.v.tree->topLevelItemCount(), 2);
  // The group row shows "/app/main.c", not the raw "/work/proj/../app/main.c".
  EXPECT_EQ(d.v.tree->topLevelItem(0)->text(0), "/app/main.c");
  struct Row {
    const char* text;
    bool tick;
    bool enabled;
    bool index;
  };
  // Per row: its text, whether it has a tick box, whether it is enabled, and whether it has an
  // index editor.
  const Row rows[] = {
      {"counter [unsigned int]", true, true, false},
      {"g_sensor [struct]", false, true, false},
      {"id [int]", true, true, false},
      {"ready [unsigned int]", false, false, false},  // bit-field: shown, not offered
      {"range [struct]", false, true, false},
      {"lo [short int]", true, true, false},
      {"g_callback [void*]", false, false, false},
      {"g_pvoid []", false, false, false},
      {"g_psensor [struct]", false, true, false},
      {"g_buf [int [10] ]", false, true, true},
      {"g_matrix [short int [2][3] ]", false, true, true},
      {"g_points [struct [4] ]", false, true, false},
      {"x [short int]", true, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    QTreeWidgetItem* item = d.row(QString::fromUtf8(r.text));
    ASSERT_NE(item, nullptr);
    // A tick box exists exactly when the row carries check-state data in column 1.
    EXPECT_EQ(item->data(1, Qt::CheckStateRole).isValid(), r.tick);
    EXPECT_EQ(!item->isDisabled(), r.enabled);
    EXPECT_EQ(d.v.tree->itemWidget(item, 1) != nullptr, r.index);
  }
  // g_psensor is enabled but has no members, so it gets no child rows.
  EXPECT_EQ(d.row("g_psensor [struct]")->childCount(), 0);
  EXPECT_EQ(d.row("g_buf [int [10] ]")->toolTip(0), "右侧输入索引,按下回车,设置监视的数组变量");
  EXPECT_EQ(d.indexEntry("g_buf [int [10] ]")->placeholderText(), "输入索引,按下回车,设置监视的数组变量");
  // Entries in tree order, a structure's before its members.
  const SelectionEntry sensor = d.v.entryOf(d.row("g_sensor [struct]"));
  // An entry is [?, text, size, type, address]; the structure's type reads "struct", not "Sensor".
  EXPECT_EQ(sensor.mid(1), (QVariantList{"g_sensor [struct]", 20, "struct", "20000100"}));
  // itemdic keys follow tree order: the first member's key is its structure's plus one.
  EXPECT_EQ(d.v.entryOf(d.row("id [int]")), d.v.itemdic.value(d.v.itemdic.key(sensor) + 1));
  // A whole array's size is element size times count: 4 × 10 = 40.
  EXPECT_EQ(d.v.entryOf(d.row("g_buf [int [10] ]")).mid(2), (QVariantList{40, "int [10] ", "20000000"}));
  // The struct array keeps its element size 4 and its type name Point.
  EXPECT_EQ(d.v.entryOf(d.row("g_points [struct [4] ]")).mid(2), (QVariantList{4, "Point", "20000300"}));
}

TEST(VariableDialog, ArrayElementsByIndex) {
  Dialog d;
  // The recorder answers and records every message box while it lives.
  tarnvel::widgets::MessageRecorder boxes;
  d.typeIndex("g_buf [int [10] ]", "3");
  // g_buf[3] becomes an unticked child of the array at 0x20000000 + 3 × 4 = 0x2000000c.
  QTreeWidgetItem* element = d.row("g_buf[3]");
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->parent(), d.row("g_buf [int [10] ]"));
  EXPECT_EQ(element->checkState(1), Qt::Unchecked);
  EXPECT_EQ(d.v.entryOf(element).mid(1), (QVariantList{"g_buf[3]", 4, "int ", "2000000c"}));

  // An index already listed adds nothing and shows no box; 10 and −1 lie outside 0…9, and each
  // shows one box.
  const int rows = d.v.itemdic.size();
  d.typeIndex("g_buf [int [10] ]", "3");  // already listed
  for (const char* bad : {"10", "-1"}) d.typeIndex("g_buf [int [10] ]", bad);
  EXPECT_EQ(d.v.itemdic.size(), rows);
  EXPECT_EQ(boxes.texts(), QStringList({"索引无效", "索引无效"}));
  // The index message is the plain kind of box.
  EXPECT_FALSE(boxes.shown()[0].styled);

  // Two dimensions, shown as declared (short g_matrix[2][3]): the index picks a row, which is
  // added as its elements, each with every index, its element type and its own address.
  QTreeWidgetItem* matrix = d.row("g_matrix [short int [2][3] ]");
  // Row 1 of [2][3] shorts starts at 0x20000200 + 1 × 3 × 2 = 0x20000206, each element 2 bytes
  // further.
  d.typeIndex("g_matrix [short int [2][3] ]", "1");
  ASSERT_EQ(matrix->childCount(), 3);
  const char* addresses[] = {"20000206", "20000208", "2000020a"};
  for (int j = 0; j < 3; ++j) {
    const QString name = QStringLiteral("g_matrix[1][%1]").arg(j);
    EXPECT_EQ(d.v.entryOf(matrix->child(j)).mid(1), (QVariantList{name, 2, "short int", addresses[j]}));
    EXPECT_EQ(matrix->child(j)->checkState(1), Qt::Unchecked);
  }
  d.typeIndex("g_matrix [short int [2][3] ]", "1");  // already listed
  EXPECT_EQ(matrix->childCount(), 3);
  // Index 2 is outside rows 0 and 1: a third box, no new children.
  d.typeIndex("g_matrix [short int [2][3] ]", "2");  // two rows: 0 and 1
  EXPECT_EQ(boxes.texts().size(), 3);
  EXPECT_EQ(matrix->childCount(), 3);
  // Three dimensions: the row's six elements, the last index running fastest.
  d.typeIndex("g_cube [char [2][2][3] ]", "1");
  QTreeWidgetItem* cube = d.row("g_cube [char [2][2][3] ]");
  ASSERT_EQ(cube->childCount(), 6);
  // Row 1 of [2][2][3] chars starts at 0x20000500 + 1 × 6 = 0x20000506, and [1][1][2] sits 6 + 3 +
  // 2 = 11 bytes in, at 0x2000050b.
  EXPECT_EQ(d.v.entryOf(cube->child(0)).mid(1), (QVariantList{"g_cube[1][0][0]", 1, "char ", "20000506"}));
  EXPECT_EQ(d.v.entryOf(cube->child(5)).mid(1), (QVariantList{"g_cube[1][1][2]", 1, "char ", "2000050b"}));
  // A row of more elements than a tree can sensibly offer one by one is refused, with a reason.
  d.typeIndex("g_wide [char [2][2000] ]", "0");
  // A row of [2][2000] holds 2000 elements, over the 1024 limit, so nothing is added.
  EXPECT_EQ(d.row("g_wide [char [2][2000] ]")->childCount(), 0);
  EXPECT_EQ(boxes.texts().last(), "该行元素超过1024个，无法逐个添加！");
  // An array without an address adds nothing.
  d.typeIndex("g_empty [int [4] ]", "1");
  // With no address there is no element to place, and no row appears.
  EXPECT_EQ(find(d.v.tree, "g_empty[1]"), nullptr);
}

TEST(VariableDialog, OkEmitsTickedRowsElementsLastAndCancelKeepsTicks) {
  Dialog d;
  // The dialog is shown first so the visibility checks after Cancel and OK mean something.
  d.v.show();
  d.typeIndex("g_buf [int [10] ]", "1");
  d.row("g_buf[1]")->setCheckState(1, Qt::Checked);
  d.row("g_speed [float]")->setCheckState(1, Qt::Checked);
  d.row("lo [short int]")->setCheckState(1, Qt::Checked);
  // Cancel hides the dialog but keeps the ticks.
  d.v.SelectCancel();
  EXPECT_FALSE(d.v.isVisible());
  d.v.show();
  d.v.search->setText("lo");  // hidden rows still count
  const QList<SelectionEntry> got = d.ok();
  // Declared rows come in tree order, and rows added by index come after them.
  EXPECT_EQ(texts(got), QStringList({"lo [short int]", "g_speed [float]", "g_buf[1]"}));
  // itemOf turns an emitted entry back into its tree row.
  EXPECT_EQ(Variable::itemOf(got[0]), d.row("lo [short int]"));
  // OK keeps its emitted list in checkedsum and hides the dialog.
  EXPECT_EQ(d.v.checkedsum, got);
  EXPECT_FALSE(d.v.isVisible());
}

// A filter shows matching rows, their ancestors and their group, and hides the rest, even whole
// groups.
TEST(VariableDialog, SearchShowsMatchesWithTheirAncestors) {
  Dialog d;
  d.v.search->setText("lo [");
  EXPECT_FALSE(d.row("lo [short int]")->isHidden());
  EXPECT_FALSE(d.row("range [struct]")->isHidden());
  EXPECT_FALSE(d.row("g_sensor [struct]")->isHidden());
  EXPECT_FALSE(d.v.tree->topLevelItem(0)->isHidden());
  EXPECT_TRUE(d.row("id [int]")->isHidden());
  EXPECT_TRUE(d.row("counter [unsigned int]")->isHidden());
  EXPECT_TRUE(d.v.tree->topLevelItem(1)->isHidden());
  EXPECT_TRUE(d.row("g_sensor [struct]")->isExpanded());  // expansion unchanged

  // Clearing the filter shows every row again, all collapsed.
  d.v.search->setText("");
  for (QTreeWidgetItemIterator it(d.v.tree); *it; ++it) {
    EXPECT_FALSE((*it)->isHidden());
    EXPECT_FALSE((*it)->isExpanded());
  }
  d.v.ExpandAll();
  EXPECT_TRUE(d.row("range [struct]")->isExpanded());
  d.v.CollapseAll();
  EXPECT_FALSE(d.row("g_sensor [struct]")->isExpanded());
}

TEST(VariableDialog, ClickShowsTheRowsDetails) {
  Dialog d;
  d.v.tree->setCurrentItem(d.row("g_buf [int [10] ]"));
  // The test calls the click slot directly, since setCurrentItem alone does not run it.
  d.v.onTreeClicked(d.v.tree->currentItem(), 0);
  // The four detail fields show text, size, type and address, here 40 bytes for int [10].
  EXPECT_EQ(d.v.values[0]->text(), "g_buf [int [10] ]");
  EXPECT_EQ(d.v.values[1]->text(), "40");
  EXPECT_EQ(d.v.values[2]->text(), "int [10] ");
  EXPECT_EQ(d.v.values[3]->text(), "20000000");
  d.v.tree->setCurrentItem(d.v.tree->topLevelItem(0));
  d.v.onTreeClicked(d.v.tree->currentItem(), 0);
  // Clicking a group row leaves the previous details in place.
  EXPECT_EQ(d.v.values[0]->text(), "g_buf [int [10] ]");
}

TEST(VariableDialog, NoGroupsNoContents) {
  Variable v(nullptr, {});
  v.init_ui();
  // With no groups, init_ui builds neither tree nor layout.
  EXPECT_EQ(v.tree, nullptr);
  EXPECT_EQ(v.layout(), nullptr);
  // Searching and expanding with no tree must simply return.
  v.SeekItems("x");
  v.ExpandAll();
}

// The flow runs in a scratch working folder with its own config.ini.
class Flow : public ::testing::Test {
 protected:
  // Switching to the scratch folder keeps the chooser's config.ini writes out of the real working
  // folder.
  void SetUp() override {
    saved_ = QDir::currentPath();
    QDir::setCurrent(dir_.path());
    // The file-open hook records title, start folder and filter in that order, then returns the
    // path set by choose.
    chooser_.openFile = [this](QWidget*, const QString& title, const QString& start, const QString& filter) {
      titles_ << title << start << filter;
      return next_;
    };
  }
  // The previous folder is restored so later tests run where they began.
  void TearDown() override { QDir::setCurrent(saved_); }

  // Chooses `path` and waits until the worker has reported.
  bool choose(const QString& path) {
    next_ = path;
    bool done = false;
    auto c = QObject::connect(&chooser_, &ImageChooser::finished, [&] { done = true; });
    chooser_.ChooseAxf();
    QElapsedTimer t;
    t.start();
    // Waits up to 60 s, 50 ms of events at a time; it stops early once worker() is null, as after
    // an empty choice, and then reports false.
    while (!done && chooser_.worker() && t.elapsed() < 60000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Disconnecting keeps the lambda, which holds a reference to a local, from running after
    // choose returns.
    QObject::disconnect(c);
    return done;
  }

  QTemporaryDir dir_;
  QString saved_;
  QWidget tab_;
  // path_ and chooser_ are declared after tab_, so they are destroyed before it; destroyed the
  // other way round, tab_ would delete path_, a stack member, as its child.
  QLineEdit path_{&tab_};
  ImageChooser chooser_{&tab_, &path_};
  QString next_;
  QStringList titles_;
};

TEST_F(Flow, FirstChoiceShowsTheDialogAndStoresThePath) {
  QList<QList<QVariantList>> applied;
  QObject::connect(&chooser_, &ImageChooser::widget_close,
                   [&](const QList<QVariantList>& e) { applied << e; });
  tarnvel::widgets::MessageRecorder boxes;
  ASSERT_TRUE(choose(TARNVEL_FIXTURE_DWARF5));
  // titles_ holds title, start folder and filter, in that order.
  EXPECT_EQ(titles_.value(0), "选择elf文件");
  EXPECT_EQ(titles_.value(2), "(*.axf | *.elf | *.out)");
  // A successful choice stores both the default folder and the image path.
  EXPECT_TRUE(tarnvel::common::settings::contains("Path/default_path"));
  EXPECT_EQ(tarnvel::common::settings::value("Path/elf_path").toString(), TARNVEL_FIXTURE_DWARF5);
  EXPECT_EQ(path_.text(), TARNVEL_FIXTURE_DWARF5);
  // romaddress comes from the chosen image.
  EXPECT_EQ(chooser_.romaddress, "08000000");
  EXPECT_TRUE(chooser_.Global_Variables.names.contains("g_sensor"));
  ASSERT_NE(chooser_.dialog(), nullptr);
  EXPECT_TRUE(chooser_.dialog()->isVisible());
  EXPECT_TRUE(chooser_.dialog()->isModal());
  // The notice stays hidden and no message box appears on a clean read.
  EXPECT_FALSE(chooser_.notice()->isVisible());
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_NE(find(chooser_.dialog()->tree, "g_sensor [struct]"), nullptr);

  // OK in the dialog reaches the tab.
  find(chooser_.dialog()->tree, "g_int [int]")->setCheckState(1, Qt::Checked);
  chooser_.dialog()->SelectOK();
  ASSERT_EQ(applied.size(), 1);
  EXPECT_EQ(texts(applied[0]), QStringList({"g_int [int]"}));
}

TEST_F(Flow, SameImageAgainAppliesTheSavedSelection) {
  // The saved path equals the chosen one, so the saved selection is applied without the dialog.
  tarnvel::common::settings::setValue("Path/elf_path", TARNVEL_FIXTURE_DWARF5);
  // A saved row is name, address, size, type.
  const QVariantList row{"g_int ", "20000000", 4, "int"};
  tarnvel::common::settings::setValue("Variables/default_variables", QVariantList{QVariant(row)});
  QList<QList<QVariantList>> applied;
  QObject::connect(&chooser_, &ImageChooser::widget_close,
                   [&](const QList<QVariantList>& e) { applied << e; });
  ASSERT_TRUE(choose(TARNVEL_FIXTURE_DWARF5));
  // The open dialog starts at the saved image path.
  EXPECT_EQ(titles_.value(1), TARNVEL_FIXTURE_DWARF5);
  ASSERT_EQ(applied.size(), 1);
  EXPECT_EQ(applied[0], QList<QVariantList>({row}));
  EXPECT_FALSE(chooser_.dialog()->isVisible());
  // The dialog still exists and opens on request.
  chooser_.ShowVariable();
  EXPECT_TRUE(chooser_.dialog()->isVisible());
}

TEST_F(Flow, CancelChangesNothingAndFailuresAreTold) {
  tarnvel::widgets::MessageRecorder boxes;
  chooser_.ShowVariable();
  // With no image chosen yet, asking for the dialog only shows a message.
  EXPECT_EQ(boxes.texts(), QStringList({"请先选择elf文件"}));
  // An empty choice starts no worker, so choose returns false and path and settings stay
  // untouched.
  EXPECT_FALSE(choose(QString()));
  EXPECT_TRUE(path_.text().isEmpty());
  EXPECT_FALSE(tarnvel::common::settings::contains("Path/elf_path"));

  QFile text(dir_.filePath("notes.axf"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("not an image\n");
  text.close();
  // A text file named .axf does start the worker, which then fails.
  ASSERT_TRUE(choose(text.fileName()));
  // The first box is the earlier one; the second is the failure warning.
  ASSERT_EQ(boxes.shown().size(), 2u);
  EXPECT_EQ(boxes.shown()[1].icon, QMessageBox::Warning);
  EXPECT_EQ(boxes.shown()[1].title, "提示");
  EXPECT_TRUE(boxes.shown()[1].text.startsWith("readelf运行失败：")) << boxes.shown()[1].text.toStdString();
  EXPECT_FALSE(chooser_.notice()->isVisible());
  EXPECT_FALSE(chooser_.dialog()->isVisible());
}

// An image that objdump complains about but that reads whole opens the dialog without a word; a
// read that is really partial is told, and then the dialog still opens with what was read.
TEST_F(Flow, APartialReadIsToldAndTheDialogStillOpens) {
  {
    tarnvel::widgets::MessageRecorder boxes;
    // The padded image makes objdump complain but still reads whole: no box, and the dialog opens.
    ASSERT_TRUE(choose(TARNVEL_FIXTURE_PADDED));
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(' ').toStdString();
    ASSERT_NE(chooser_.dialog(), nullptr);
    EXPECT_TRUE(chooser_.dialog()->isVisible());
    EXPECT_NE(find(chooser_.dialog()->tree, "g_ticks [unsigned int]"), nullptr);
    chooser_.dialog()->hide();
  }

  // An objdump that lists nothing: the variables are found, their types are not.
  QTemporaryDir tools;
  // A fake objdump that prints nothing and exits 0, found first through PATH.
  QFile fake(tools.filePath("objdump"));
  ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
  fake.write("#!/bin/sh\nexit 0\n");
  fake.close();
  fake.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", tools.path().toUtf8() + ':' + path);
  QStringList texts;
  bool dialogUpAtTheBox = true;
  // The hook records each box's text and whether the dialog was up when it appeared.
  const tarnvel::widgets::MessageHook previous = tarnvel::widgets::setMessageHook([&](const tarnvel::widgets::MessageRequest& r) {
    texts << r.text;
    dialogUpAtTheBox = chooser_.dialog() && chooser_.dialog()->isVisible();
    return QMessageBox::Ok;
  });
  const bool done = choose(TARNVEL_FIXTURE_DWARF5);
  // Hook and PATH are restored before any ASSERT, which would otherwise return early and leave
  // them changed for later tests.
  tarnvel::widgets::setMessageHook(previous);
  qputenv("PATH", path);
  ASSERT_TRUE(done);
  // A single message, telling of the listing's shape.
  EXPECT_EQ(texts, QStringList({elf::messages::listingShape()}));
  // The box comes before the dialog opens.
  EXPECT_FALSE(dialogUpAtTheBox);
  ASSERT_NE(chooser_.dialog(), nullptr);
  EXPECT_TRUE(chooser_.dialog()->isVisible());
  // The variables are found but without types, so the row reads "g_int []".
  EXPECT_NE(find(chooser_.dialog()->tree, "g_int []"), nullptr);
}

TEST_F(Flow, AnObjectFileIsNotALinkedImage) {
  tarnvel::widgets::MessageRecorder boxes;
  // An object file is refused with a single warning, and no dialog opens.
  ASSERT_TRUE(choose(TARNVEL_FIXTURE_OBJECT));
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].icon, QMessageBox::Warning);
  EXPECT_EQ(boxes.shown()[0].title, "提示");
  EXPECT_EQ(boxes.shown()[0].text, "所选文件不是链接后的映像文件！");
  EXPECT_FALSE(chooser_.dialog()->isVisible());
}

}  // namespace
