/*
 * Thin Qt widget subclasses that fix their construction settings, plus MyLineEdit, an editor for
 * one memory cell. MyLineEdit parses its hex address once, limits keystrokes with the validator
 * pattern for its type, and on Enter emits the address paired with encodeWriteValue's bytes. An
 * empty payload means refused. MyComboBox shows its choice in a read-only edit, scrolled to the
 * start, with the full text mirrored in the tooltip and refreshed after each activation.
 */
#include "widgets/universal_module.h"

#include <QKeyEvent>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "widgets/ComboPress.h"
#include "widgets/WriteCodec.h"

namespace tarnvel::widgets::universal_module {

MyLabel::MyLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

MyLabel1::MyLabel1(const QString& text, QWidget* parent) : MyLabel(text, parent) {
  setStyleSheet(QStringLiteral("color:red;"));
}

MyComboBox::MyComboBox(const QStringList& items, QWidget* parent) : QComboBox(parent) {
  addItems(items);
  setEditable(true);
  // Being editable is what gives the combo a line edit. Making that edit read-only keeps the
  // choice limited to the list items.
  auto* edit = new QLineEdit(this);
  edit->setReadOnly(true);
  setLineEdit(edit);
  // Presses on the edit are routed through eventFilter below.
  edit->installEventFilter(this);
  ResetCursor();
  // Re-runs after each user activation, so the tooltip and cursor follow the newly chosen text.
  connect(this, QOverload<int>::of(&QComboBox::activated), this, &MyComboBox::ResetCursor);
}

bool MyComboBox::eventFilter(QObject* watched, QEvent* event) {
  // When forwardLineEditPress returns true the event counts as handled, and the base filter never
  // sees it.
  return tarnvel::widgets::forwardLineEditPress(this, watched, event) || QComboBox::eventFilter(watched, event);
}

void MyComboBox::ResetCursor() {
  setToolTip(currentText());
  // Position 0 keeps the start of a long item visible instead of its end.
  if (lineEdit()) lineEdit()->setCursorPosition(0);
}

MyComboBox1::MyComboBox1(const QStringList& items, QWidget* parent) : QComboBox(parent) {
  addItems(items);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setEditable(false);
}

MyButton::MyButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

MyCheckBox::MyCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
  setChecked(false);
}

MyCheckBox1::MyCheckBox1(const QString& row, QWidget* parent) : QCheckBox(parent) {
  setObjectName(row);
}

MyLineEdit::MyLineEdit(const QString& address, int size_, const QString& typeName, QWidget* parent)
    : QLineEdit(parent), addr(0), size(size_), data_type(typeName) {
  // Registers the pair type so data_signal can pass it through QVariant, queued connections and
  // QSignalSpy.
  qRegisterMetaType<QPair<quint32, QByteArray>>("QPair<quint32,QByteArray>");
  QString hex = address.trimmed();
  if (hex.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) hex = hex.mid(2);
  // The text is read as hex. Text that does not convert gives 0.
  addr = hex.toUInt(nullptr, 16);
  setValidator(
      new QRegularExpressionValidator(QRegularExpression(tarnvel::widgets::writeValidatorPattern(typeName)), this));
  // Two zeros per byte, e.g. "00000000" for size 4. These are decimal digits, so an unsigned cell
  // encodes them as zero. A negative size gives empty text.
  setText(QStringLiteral("00").repeated(size > 0 ? size : 0));
  // QLineEdit emits returnPressed only for acceptable input; keyPressEvent
  // answers Enter on the rest.
  connect(this, &QLineEdit::returnPressed, this, &MyLineEdit::send_data);
}

void MyLineEdit::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Without this branch, Enter on text the validator calls Intermediate would emit nothing. This
  // way the listener still receives the address with empty bytes.
  if (enter && !hasAcceptableInput()) {
    // An empty or unfinished text ("-", "1e") is refused like any other text
    // that is not a value of the type.
    send_data();
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void MyLineEdit::send_data() {
  // Encoding happens at send time from the current text, size and type, so the cell keeps no
  // cached bytes.
  emit data_signal(qMakePair(addr, tarnvel::widgets::encodeWriteValue(text(), size, data_type)));
}

}  // namespace tarnvel::widgets::universal_module
