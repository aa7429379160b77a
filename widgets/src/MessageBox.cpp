/*
 * Every box goes through showMessage, which either passes the request to the installed hook or
 * builds the box with makeMessageBox, runs it modally and deletes it. MessageRecorder installs
 * itself as that hook for its lifetime and puts back the hook it replaced when it is destroyed.
 */
#include "widgets/MessageBox.h"

#include <QStringList>

namespace tarnvel::widgets {

// QMessageBox ignores size rules on itself; sizing its text label widens and
// heightens the whole box.
const char* const kMessageBoxStyle = "QLabel#qt_msgbox_label{min-width:400px;min-height:100px;}";

namespace {
// A function-local static, so the hook exists on first use and every call shares it.
MessageHook& hook() {
  static MessageHook h;
  return h;
}

// Returns the lowest set flag bit, counting from FirstButton upward: for Ok | Cancel that is Ok,
// and NoButton when no bit is set.
QMessageBox::StandardButton firstButton(QMessageBox::StandardButtons buttons) {
  for (int bit = QMessageBox::FirstButton; bit <= QMessageBox::LastButton; bit <<= 1)
    if (buttons & bit) return static_cast<QMessageBox::StandardButton>(bit);
  return QMessageBox::NoButton;
}
}  // namespace

QMessageBox* makeMessageBox(QWidget* parent, const MessageRequest& r) {
  auto* box = new QMessageBox(r.icon, r.title, r.text, r.buttons, parent);
  if (r.styled) box->setStyleSheet(QString::fromLatin1(kMessageBoxStyle));
  return box;
}

QMessageBox::StandardButton showMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        bool styled) {
  const MessageRequest request{icon, title, text, buttons, styled};
  if (hook()) return hook()(request);
  QMessageBox* box = makeMessageBox(parent, request);
  // The box is deleted here instead of staying alive under its parent until the parent goes.
  const auto answer = static_cast<QMessageBox::StandardButton>(box->exec());
  delete box;
  return answer;
}

QMessageBox::StandardButton showNotice(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
  return showMessage(parent, icon, QStringLiteral("提示"), text);
}

MessageHook setMessageHook(MessageHook h) {
  // The old hook is moved out before the new one goes in, so nested recorders can each restore the
  // one they replaced.
  MessageHook old = std::move(hook());
  hook() = std::move(h);
  return old;
}

MessageRecorder::MessageRecorder() {
  // Each box is recorded before it is answered, and queued answers are used oldest first. The
  // lambda captures this, so the recorder must outlive its installation.
  previous_ = setMessageHook([this](const MessageRequest& r) {
    shown_.push_back(r);
    if (!answers_.empty()) {
      const auto a = answers_.front();
      answers_.erase(answers_.begin());
      return a;
    }
    return firstButton(r.buttons);
  });
}

MessageRecorder::~MessageRecorder() {
  setMessageHook(std::move(previous_));
}

QStringList MessageRecorder::texts() const {
  QStringList out;
  for (const auto& r : shown_) out << r.text;
  return out;
}

}  // namespace tarnvel::widgets
