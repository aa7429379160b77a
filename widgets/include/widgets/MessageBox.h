// Every message box of the tool goes through here: one place builds the box
// with the common style, and tests install a hook that answers instead of a
// user, so no test ever blocks on a modal box.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>
#include <vector>

namespace tarnvel::widgets {

// The common message-box style: the text area at least 400 px wide and 100 px high.
extern const char* const kMessageBoxStyle;

struct MessageRequest {
  QMessageBox::Icon icon;
  QString title;
  QString text;
  QMessageBox::StandardButtons buttons;
  bool styled;
};

// Builds a box; the caller owns it. Used by showMessage and by non-modal boxes.
QMessageBox* makeMessageBox(QWidget* parent, const MessageRequest& request);

// Shows a modal box and returns the button pressed (or the hook's answer).
QMessageBox::StandardButton showMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        bool styled = true);

// Shorthand for the usual box titled "提示" with the common style.
QMessageBox::StandardButton showNotice(QWidget* parent, QMessageBox::Icon icon, const QString& text);

// Replaces the user: while a hook is set, showMessage calls it instead of
// opening a box. Returns the previous hook.
using MessageHook = std::function<QMessageBox::StandardButton(const MessageRequest&)>;
MessageHook setMessageHook(MessageHook hook);

// Test helper: records every box and answers from a queue (then with
// `fallback`, which defaults to the box's first standard button).
class MessageRecorder {
 public:
  MessageRecorder();
  ~MessageRecorder();
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  void answer(QMessageBox::StandardButton button) { answers_.push_back(button); }
  const std::vector<MessageRequest>& shown() const { return shown_; }
  QStringList texts() const;
  void clear() { shown_.clear(); }

 private:
  std::vector<MessageRequest> shown_;
  std::vector<QMessageBox::StandardButton> answers_;
  MessageHook previous_;
};

}  // namespace tarnvel::widgets