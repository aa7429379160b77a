// The small styled widgets the tabs build their control columns from, and the
// write cell of the global monitor's table.
#pragma once

#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPair>
#include <QPushButton>
#include <QStringList>

namespace tarnvel::widgets::universal_module {

class MyLabel : public QLabel {
  Q_OBJECT
 public:
  explicit MyLabel(const QString& text, QWidget* parent = nullptr);
};

// Red group title of a control column.
class MyLabel1 : public MyLabel {
  Q_OBJECT
 public:
  explicit MyLabel1(const QString& text, QWidget* parent = nullptr);
};

// Device or port selector: long entries, so the read-only line edit keeps the
// start of the text in view and the tool tip shows the whole current text.
class MyComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit MyComboBox(const QStringList& items, QWidget* parent = nullptr);
 public slots:
  void ResetCursor();

 protected:
  // A press on the read-only line edit counts as a press on the box itself,
  // so the list pops up and the owner's event filter on the box sees it.
  bool eventFilter(QObject* watched, QEvent* event) override;
};

class MyComboBox1 : public QComboBox {
  Q_OBJECT
 public:
  explicit MyComboBox1(const QStringList& items, QWidget* parent = nullptr);
};

class MyButton : public QPushButton {
  Q_OBJECT
 public:
  explicit MyButton(const QString& text, QWidget* parent = nullptr);
};

class MyCheckBox : public QCheckBox {
  Q_OBJECT
 public:
  explicit MyCheckBox(const QString& text, QWidget* parent = nullptr);
};

// A caption-less box whose object name is the table row it sits in.
class MyCheckBox1 : public QCheckBox {
  Q_OBJECT
 public:
  explicit MyCheckBox1(const QString& row, QWidget* parent = nullptr);
};

// The write cell of one target variable: validates what is typed by the
// variable's type and, on Enter, emits the bytes to write at its address, or
// the address with no bytes when the text is not (yet) a value of the type, so
// the owner can tell the user instead of writing something else.
class MyLineEdit : public QLineEdit {
  Q_OBJECT
 public:
  MyLineEdit(const QString& address, int size, const QString& typeName, QWidget* parent = nullptr);

  quint32 addr;
  int size;
  QString data_type;

 signals:
  // (target address, bytes in target memory order); empty bytes: not encodable.
  void data_signal(QPair<quint32, QByteArray> data);

 public slots:
  void send_data();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace tarnvel::widgets::universal_module
