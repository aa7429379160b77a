// A combo box whose rows are check boxes: "全部" first, then up to 16 items,
// each row in the colour of the curve it selects.
#pragma once

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QStringList>
#include <QVector>

namespace tarnvel::widgets::mycombobox {

// Row check box: a mouse release over it flips it, checked or partially
// checked to unchecked, unchecked to checked.
class MyCheckBox : public QCheckBox {
  Q_OBJECT
 public:
  explicit MyCheckBox(const QString& text, QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// Row colours: row 0 ("全部") and one per channel or terminal row.
const QVector<QColor>& rowColours();

class ComboCheckBox : public QComboBox {
  Q_OBJECT
 public:
  explicit ComboCheckBox(const QStringList& items, QWidget* parent = nullptr);

  QStringList Selectlist();
  void clear();

  QStringList items;
  int row_num = 0;
  int Selectedrow_num = 0;
  QVector<MyCheckBox*> qCheckBox;
  QLineEdit* qLineEdit = nullptr;
  QListWidget* qListWidget = nullptr;
  QVector<QColor> colorList;

 signals:
  void signa(QStringList selected);

 public slots:
  void show0();
  void All(int state);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace tarnvel::widgets::mycombobox
