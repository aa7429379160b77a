// The variable selection dialog: the records of an image as a tree, one branch per compile unit,
// with tick boxes for values, index entries for arrays, a search box and the details of the
// clicked row. " OK " emits the ticked rows as selection entries.
#pragma once

#include <QDialog>
#include <QList>
#include <QMap>
#include <QVariantList>

#include "elf/ValueParameter.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tarnvel::global {

// One row of the dialog: {row handle (void*), display text, size, type text, address}.
using SelectionEntry = QVariantList;

class Variable : public QDialog {
  Q_OBJECT
 public:
  Variable(QWidget* parent, const QList<elf::PathParameter>& parameters);

  void init_ui();

  QList<elf::PathParameter> parameters;
  QMap<int, SelectionEntry> itemdic;
  int itemcount = 0;
  QList<SelectionEntry> checkedsum;

  // The widgets, for the tab and for tests; null until init_ui built them.
  QTreeWidget* tree = nullptr;
  QLineEdit* search = nullptr;
  QLabel* values[4] = {nullptr, nullptr, nullptr, nullptr};
  QPushButton* buttons[4] = {nullptr, nullptr, nullptr, nullptr};

  // The entry of a row, or an empty list for a group row.
  SelectionEntry entryOf(const QTreeWidgetItem* item) const;
  static QTreeWidgetItem* itemOf(const SelectionEntry& entry);

 signals:
  void my_signal(const QList<tarnvel::global::SelectionEntry>& entries);

 public slots:
  void SeekItems(const QString& text);
  void onTreeClicked(QTreeWidgetItem* item, int column);
  void EditFileFilter();
  void SelectOK();
  void SelectCancel();
  void CollapseAll();
  void ExpandAll();

 private:
  void addRow(QTreeWidgetItem* parent, const elf::ValueParameter& record);
  void PraseStruct(QTreeWidgetItem* item, const elf::ValueParameter& record);
  void PraseArray(QTreeWidgetItem* item, const elf::ValueParameter& record);
  void PraseValue(QTreeWidgetItem* item, const elf::ValueParameter& record);
  void ShowAll(QTreeWidgetItem* item);
  void GetShow(QTreeWidgetItem* item, const QString& text);
  void addEntry(QTreeWidgetItem* item, const QString& text, int size, const QString& type,
                const QString& address);

  QMap<const QTreeWidgetItem*, int> numberOf_;
  QMap<QObject*, QTreeWidgetItem*> indexEntries_;
  // Per array row: its dimensions (outermost first) and the size of one element.
  struct ArrayShape {
    QList<int> dims;
    int elementSize = 0;
  };
  QMap<const QTreeWidgetItem*, ArrayShape> arrays_;
};

}  // namespace tarnvel::global

Q_DECLARE_METATYPE(QList<tarnvel::global::SelectionEntry>)
