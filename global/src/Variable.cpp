/*
 * A dialog that lists the image's global variables in a tree grouped by path. Scalars can be
 * ticked, and typing an index under an array adds that row's elements as tickable items; OK emits
 * every ticked entry. init_ui() builds the widgets and fills itemdic, a numbered list of entries
 * made by addEntry, while numberOf_ maps each tree item back to its number. Entries hold their
 * tree item as a raw pointer, so they refer to live items only while the tree exists.
 */
#include "global/Variable.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStyleFactory>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <limits>

#include "widgets/MessageBox.h"

namespace tarnvel::global {

namespace {

// "[n]" for each dimension, as the C declaration writes them: dimensions [2, 3] (outermost first,
// as the debug information lists them) read [2][3].
QString dimensionText(const QList<int>& dims) {
  QString d;
  for (int n : dims) d += QStringLiteral("[%1]").arg(n);
  return d;
}

// A row of a multi-dimensional array is added element by element; this bounds what one index adds.
constexpr qint64 kMaxRowElements = 1024;

// The number of elements, saturated: dimensions come from the image and may be absurd.
qint64 product(const QList<int>& dims) {
  qint64 p = 1;
  for (int d : dims)
    if (__builtin_mul_overflow(p, qint64(qMax(d, 0)), &p)) return std::numeric_limits<qint64>::max();
  return p;
}

// The text of a group row: the unit path from just after its first "..", or the whole path.
QString groupText(const QString& path) {
  // "x..y" gives "y".
  const int at = path.indexOf(QLatin1String(".."));
  return at < 0 ? path : path.mid(at + 2);
}

bool hasTickBox(const QTreeWidgetItem* item) {
  // Only items given a check state carry this data; groups, structs, array rows and disabled items
  // do not.
  return item->data(1, Qt::CheckStateRole).isValid();
}

}  // namespace

Variable::Variable(QWidget* parent, const QList<elf::PathParameter>& params)
    : QDialog(parent), parameters(params) {
  // Registered under this name so the list can travel through signal connections.
  qRegisterMetaType<QList<SelectionEntry>>("QList<tarnvel::global::SelectionEntry>");
  setWindowTitle(QStringLiteral("全局变量(至少需选中一项)"));
}

void Variable::init_ui() {
  if (parameters.isEmpty()) return;
  auto* layout = new QVBoxLayout(this);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect r = screen->geometry();
    // Half the primary screen's size in each direction.
    resize(r.width() * 2 / 4, r.height() * 2 / 4);
  }

  tree = new QTreeWidget(this);
  tree->setColumnCount(2);
  tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Checked")});
  tree->header()->setSectionResizeMode(QHeaderView::Stretch);
  tree->setAlternatingRowColors(true);
  tree->setStyle(QStyleFactory::create(QStringLiteral("windows")));
  tree->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  layout->addWidget(tree);

  auto* details = new QGroupBox(QStringLiteral("参数"), this);
  auto* grid = new QGridLayout(details);
  const char* names[] = {"Name: ", "Size: ", "Type: ", "Address: "};
  for (int row = 0; row < 4; ++row) {
    grid->addWidget(new QLabel(QString::fromUtf8(names[row]), details), row, 0);
    values[row] = new QLabel(details);
    grid->addWidget(values[row], row, 1);
  }
  layout->addWidget(details);

  auto* searchBox = new QGroupBox(QStringLiteral("搜索"), this);
  auto* searchLayout = new QHBoxLayout(searchBox);
  search = new QLineEdit(searchBox);
  searchLayout->addWidget(search);
  layout->addWidget(searchBox);
  connect(search, &QLineEdit::textChanged, this, &Variable::SeekItems);

  auto* row = new QHBoxLayout;
  const char* labels[] = {" OK ", "Cancel", "折叠全部", "展开全部"};
  // The handlers are in the same order as the labels.
  void (Variable::*handlers[])() = {&Variable::SelectOK, &Variable::SelectCancel, &Variable::CollapseAll,
                                    &Variable::ExpandAll};
  for (int i = 0; i < 4; ++i) {
    buttons[i] = new QPushButton(QString::fromUtf8(labels[i]), this);
    buttons[i]->setFocusPolicy(Qt::NoFocus);
    buttons[i]->setAutoDefault(false);
    connect(buttons[i], &QPushButton::clicked, this, handlers[i]);
    row->addWidget(buttons[i]);
  }
  row->addStretch();
  layout->addLayout(row);

  // Numbering restarts at 0 for this fill.
  itemdic.clear();
  numberOf_.clear();
  itemcount = 0;
  for (const elf::PathParameter& group : parameters) {
    auto* groupItem = new QTreeWidgetItem(tree, {groupText(group.path)});
    groupItem->setFirstColumnSpanned(true);
    for (const elf::ValueParameter& record : group.params) addRow(groupItem, record);
  }
  connect(tree, &QTreeWidget::itemClicked, this, &Variable::onTreeClicked);
  tree->expandAll();
}

void Variable::addRow(QTreeWidgetItem* parent, const elf::ValueParameter& record) {
  auto* item = new QTreeWidgetItem(parent);
  // Any row with dimensions is treated as an array, including arrays of structs; a "Struct" row
  // without dimensions is a struct, and anything else is a scalar.
  if (!record.Size.isEmpty())
    PraseArray(item, record);
  else if (record.Type == QLatin1String("Struct"))
    PraseStruct(item, record);
  else
    PraseValue(item, record);
}

void Variable::PraseStruct(QTreeWidgetItem* item, const elf::ValueParameter& record) {
  const QString text = record.name + QStringLiteral(" [struct]");
  item->setText(0, text);
  // Struct rows get an entry but no tick box, so SelectOK never returns them.
  addEntry(item, text, record.size, QStringLiteral("struct"), record.address);
  for (const elf::ValueParameter& m : record.Children) addRow(item, m);
}

void Variable::PraseArray(QTreeWidgetItem* item, const elf::ValueParameter& record) {
  const QString d = dimensionText(record.Size);
  if (record.Type == QLatin1String("Struct")) {
    const QString text = record.name + QStringLiteral(" [struct ") + d + QStringLiteral(" ]");
    addEntry(item, text, record.size, record.type.isEmpty() ? QStringLiteral("struct") : record.type,
             record.address);
    item->setText(0, text);
    // The members carry the addresses of the first element.
    for (const elf::ValueParameter& m : record.Children) addRow(item, m);
    return;
  }
  // Each non-struct array gets an index editor in column 1, and indexEntries_ leads back from the
  // editor to its row.
  auto* index = new QLineEdit(tree);
  index->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?\\d+")), index));
  index->setPlaceholderText(QStringLiteral("输入索引,按下回车,设置监视的数组变量"));
  tree->setItemWidget(item, 1, index);
  indexEntries_.insert(index, item);
  arrays_.insert(item, ArrayShape{record.Size, record.size});
  connect(index, &QLineEdit::returnPressed, this, &Variable::EditFileFilter);
  const QString text = record.name + QStringLiteral(" [") + record.type + ' ' + d + QStringLiteral(" ]");
  // The whole array's byte size, clamped to int: int[3][4] with 4-byte elements gives 48.
  addEntry(item, text, int(qBound<qint64>(0, record.size * product(record.Size), 0x7fffffff)),
           record.type + ' ' + d + ' ', record.address);
  item->setText(0, text);
  item->setToolTip(0, QStringLiteral("右侧输入索引,按下回车,设置监视的数组变量"));
}

void Variable::PraseValue(QTreeWidgetItem* item, const elf::ValueParameter& record) {
  // A bit-field's value is not whole bytes at its address: shown, but not offered.
  if (record.type.contains(QLatin1String("void")) || record.size == 0 || record.is_bitfield)
    item->setDisabled(true);
  else
    item->setCheckState(1, Qt::Unchecked);
  const QString text = record.name + QStringLiteral(" [") + record.type + ']';
  addEntry(item, text, record.size, record.type, record.address);
  item->setText(0, text);
}

void Variable::addEntry(QTreeWidgetItem* item, const QString& text, int size, const QString& type,
                        const QString& address) {
  numberOf_.insert(item, itemcount);
  // Numbers are never reused within a fill, so entries keep their creation order.
  itemdic.insert(itemcount++,
                 SelectionEntry{QVariant::fromValue(static_cast<void*>(item)), text, size, type, address});
}

SelectionEntry Variable::entryOf(const QTreeWidgetItem* item) const {
  const auto it = numberOf_.constFind(item);
  // An unknown item yields an empty entry.
  return it == numberOf_.constEnd() ? SelectionEntry() : itemdic.value(*it);
}

QTreeWidgetItem* Variable::itemOf(const SelectionEntry& entry) {
  return entry.isEmpty() ? nullptr : static_cast<QTreeWidgetItem*>(entry[0].value<void*>());
}

void Variable::EditFileFilter() {
  auto* index = qobject_cast<QLineEdit*>(sender());
  QTreeWidgetItem* array = indexEntries_.value(index);
  // Any sender that is not an index editor of this dialog is ignored.
  if (!index || !array) return;
  const SelectionEntry arrayEntry = entryOf(array);
  const ArrayShape shape = arrays_.value(array);
  const QString text = array->text(0);
  // The index runs over the outermost dimension, the first one shown.
  const qint64 count = shape.dims.isEmpty() ? 0 : shape.dims.first();
  bool ok = false;
  const qint64 i = index->text().toLongLong(&ok);
  // For grid[3][4] the accepted indexes are 0 to 2.
  if (!ok || i < 0 || i >= count) {
    widgets::showMessage(this, QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("索引无效"),
                QMessageBox::Ok, false);
    return;
  }
  const QString address = arrayEntry.value(4).toString();
  if (address.isEmpty()) return;
  // One element for a one-dimensional array; for more dimensions the row's elements, each with
  // all its indexes: grid[1] of int grid[3][4] adds grid[1][0] to grid[1][3].
  const QList<int> inner = shape.dims.mid(1);
  const qint64 perRow = product(inner);
  if (perRow > kMaxRowElements) {
    widgets::showMessage(this, QMessageBox::Information, QStringLiteral("提示"),
                QStringLiteral("该行元素超过%1个，无法逐个添加！").arg(kMaxRowElements), QMessageBox::Ok,
                false);
    return;
  }
  const QString name =
      QRegularExpression(QStringLiteral("\\w+")).match(text).captured(0) + QStringLiteral("[%1]").arg(i);
  // At most two words from the stored type: "unsigned int [4] " gives "unsigned int", and "int
  // [3][4] " gives "int ".
  const QString type = QRegularExpression(QStringLiteral("\\w+ {0,}\\w{0,}"))
                           .match(arrayEntry.value(3).toString())
                           .captured(0);
  const quint64 base = address.toULongLong(nullptr, 16);
  const quint64 size = quint64(qMax(shape.elementSize, 0));
  for (qint64 k = 0; k < perRow; ++k) {
    QString element = name;
    qint64 rest = k;
    QString suffix;
    // Mixed-radix split of k over the inner dimensions: with inner [2,3], k = 4 gives [1][1].
    for (int d = inner.size() - 1; d >= 0; --d) {
      suffix.prepend(QStringLiteral("[%1]").arg(rest % inner[d]));
      rest /= inner[d];
    }
    element += suffix;
    bool listed = false;
    // Elements already under the array are skipped, so pressing Enter again adds nothing twice.
    for (int c = 0; c < array->childCount() && !listed; ++c) listed = array->child(c)->text(0) == element;
    if (listed) continue;
    // With base 0x100, element size 4, i = 1, perRow 4 and k = 2, the address is 0x100 + 4·6 =
    // 0x118, stored as hex text without a prefix.
    const quint64 at = base + size * quint64(i * perRow + k);
    auto* row = new QTreeWidgetItem(array, {element});
    row->setCheckState(1, Qt::Unchecked);
    addEntry(row, element, int(size), type, QString::number(at, 16));
  }
}

void Variable::onTreeClicked(QTreeWidgetItem*, int) {
  if (!tree) return;
  // The details come from the tree's current item, not from the clicked argument.
  const SelectionEntry entry = entryOf(tree->currentItem());
  if (entry.isEmpty()) return;
  values[0]->setText(entry[1].toString());
  values[1]->setText(QString::number(entry[2].toInt()));
  values[2]->setText(entry[3].toString());
  values[3]->setText(entry[4].toString());
}

void Variable::SeekItems(const QString& text) {
  if (!tree) return;
  for (int g = 0; g < tree->topLevelItemCount(); ++g) {
    QTreeWidgetItem* group = tree->topLevelItem(g);
    if (text.isEmpty()) {
      // An empty search shows everything but collapses it.
      ShowAll(group);
    } else {
      // A group stays shown only if its own text matches, but a matching descendant shows it again
      // inside GetShow.
      group->setHidden(!group->text(0).contains(text));
      GetShow(group, text);
    }
  }
}

void Variable::ShowAll(QTreeWidgetItem* item) {
  item->setHidden(false);
  item->setExpanded(false);
  for (int c = 0; c < item->childCount(); ++c) ShowAll(item->child(c));
}

void Variable::GetShow(QTreeWidgetItem* item, const QString& text) {
  for (int c = 0; c < item->childCount(); ++c) {
    QTreeWidgetItem* child = item->child(c);
    if (child->text(0).contains(text)) {
      // The whole ancestor chain is shown. A non-matching child is hidden before the recursion, so
      // a match deeper down can show it again.
      for (QTreeWidgetItem* up = child; up; up = up->parent()) up->setHidden(false);
    } else {
      child->setHidden(true);
    }
    GetShow(child, text);
  }
}

void Variable::SelectOK() {
  checkedsum.clear();
  for (const SelectionEntry& entry : itemdic) {
    const QTreeWidgetItem* item = itemOf(entry);
    // Only ticked items that have a tick box are returned, in creation order, so elements added by
    // index come after the rows created at setup.
    if (item && hasTickBox(item) && item->checkState(1) == Qt::Checked) checkedsum.append(entry);
  }
  emit my_signal(checkedsum);
  // The dialog is hidden rather than destroyed, so its tree and ticks survive to the next showing.
  hide();
}

void Variable::SelectCancel() {
  hide();
}

void Variable::CollapseAll() {
  if (tree) tree->collapseAll();
}

void Variable::ExpandAll() {
  if (tree) tree->expandAll();
}

}  // namespace tarnvel::global
