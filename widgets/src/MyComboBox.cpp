/*
 * A combo box whose pop-up is a list widget with one check box per row, row 0 being the tristate
 * "全部". A change to any item row runs show0, which recomputes the selection, emits signa and sets
 * row 0 to match. A change to row 0 runs All, which pushes its state down to the item rows.
 */
#include "widgets/MyComboBox.h"

#include <QMouseEvent>
#include <QPalette>

#include "widgets/ComboPress.h"

namespace tarnvel::widgets::mycombobox {

MyCheckBox::MyCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {}

// The press is not passed to QCheckBox, so only the release below changes the state.
void MyCheckBox::mousePressEvent(QMouseEvent* event) {
  event->accept();
}

void MyCheckBox::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  setCheckState(checkState() == Qt::Unchecked ? Qt::Checked : Qt::Unchecked);
}

const QVector<QColor>& rowColours() {
  static const QVector<QColor> colours{
      {0, 85, 127},  {170, 0, 0},   {0, 85, 0},    {170, 85, 0},    {0, 170, 0},   {170, 170, 0},
      {0, 255, 0},   {0, 0, 127},   {170, 0, 127}, {170, 170, 127}, {255, 255, 0}, {255, 0, 0},
      {255, 0, 127}, {85, 85, 127}, {85, 255, 0},  {85, 85, 255},   {255, 85, 0}};
  return colours;
}

ComboCheckBox::ComboCheckBox(const QStringList& callerItems, QWidget* parent) : QComboBox(parent) {
  items = QStringList{QStringLiteral("全部")} + callerItems;
  row_num = items.size();
  colorList = rowColours();

  qListWidget = new QListWidget(this);
  qLineEdit = new QLineEdit(this);
  qLineEdit->setReadOnly(true);

  for (int row = 0; row < row_num; ++row) {
    auto* item = new QListWidgetItem(qListWidget);
    if (row < colorList.size()) item->setBackground(colorList[row]);
    auto* box = new MyCheckBox(items[row], this);
    // Light text on the dark row colours, so every row stays readable.
    if (row < colorList.size() &&
        299 * colorList[row].red() + 587 * colorList[row].green() + 114 * colorList[row].blue() < 100000) {
      QPalette palette = box->palette();
      palette.setColor(QPalette::WindowText, Qt::white);
      box->setPalette(palette);
    }
    qCheckBox.append(box);
    qListWidget->setItemWidget(item, box);
    if (row == 0) {
      box->setTristate(true);
      connect(box, &QCheckBox::stateChanged, this, &ComboCheckBox::All);
    } else {
      connect(box, &QCheckBox::stateChanged, this, &ComboCheckBox::show0);
    }
  }
  setModel(qListWidget->model());
  setView(qListWidget);
  setLineEdit(qLineEdit);
  // The filter turns a press on the read-only edit into a press on the arrow, so clicking the text
  // opens the list.
  qLineEdit->installEventFilter(this);
  setMaxVisibleItems(100);
  qLineEdit->clear();
  // Choosing a row in the pop-up must not replace the selection text.
  connect(this, QOverload<int>::of(&QComboBox::activated), this, [this](int) { show0(); });
}

bool ComboCheckBox::eventFilter(QObject* watched, QEvent* event) {
  return tarnvel::widgets::forwardLineEditPress(this, watched, event) || QComboBox::eventFilter(watched, event);
}

QStringList ComboCheckBox::Selectlist() {
  QStringList selected;
  for (int row = 1; row < row_num; ++row)
    if (qCheckBox[row]->checkState() == Qt::Checked) selected << items[row];
  Selectedrow_num = selected.size();
  return selected;
}

void ComboCheckBox::show0() {
  const QStringList selected = Selectlist();
  emit signa(selected);
  Qt::CheckState all = Qt::PartiallyChecked;
  if (Selectedrow_num == 0)
    all = Qt::Unchecked;
  else if (Selectedrow_num == row_num - 1)
    all = Qt::Checked;
  // Setting row 0 re-enters All, but the state chosen here already matches the item rows, so All
  // changes nothing more.
  qCheckBox[0]->setCheckState(all);
  QString text;
  // Each name ends with ';', so selected rows A and C give "A;C;".
  for (const QString& s : selected) text += s + QLatin1Char(';');
  qLineEdit->setText(text);
  qLineEdit->setCursorPosition(0);  // keep the first selected row in view
}

void ComboCheckBox::All(int state) {
  switch (state) {
    case Qt::Checked:
      // Each row that changes runs show0, which sets row 0 to partial until the last row makes it
      // checked again.
      for (int row = 1; row < row_num; ++row) qCheckBox[row]->setCheckState(Qt::Checked);
      break;
    case Qt::PartiallyChecked:
      if (Selectedrow_num == 0) qCheckBox[0]->setCheckState(Qt::Checked);
      break;
    default:
      clear();
      break;
  }
}

// Hides QComboBox::clear: the rows stay and only lose their checks, and each change fires its
// handler so the text and signa follow.
void ComboCheckBox::clear() {
  for (int row = 0; row < row_num; ++row) qCheckBox[row]->setCheckState(Qt::Unchecked);
}

}  // namespace tarnvel::widgets::mycombobox
