#pragma once

#include <QPushButton>

namespace velmora {

// A push button that shows where the keyboard is: a ring in the accent colour while it has the
// focus that Tab (or a shortcut) gave it. A click gives no ring, as on the Mac.
class PushButton : public QPushButton {
  Q_OBJECT

 public:
  explicit PushButton(QWidget* parent = nullptr) : QPushButton(parent) {}

  bool showsFocusRing() const { return hasFocus() && keyboardFocus_; }

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool keyboardFocus_ = false;
};

}  // namespace velmora
