#pragma once

#include <QToolButton>

#include <array>

#include "l10n/Lang.h"

class QAction;
class QMenu;

namespace velmora {

// The language menu: a borderless button with a globe and the current language's own name,
// no drop-down arrow, opening the eighteen languages in their fixed order, the current one
// checked (the mark in a column of its own). Each row is set in its own language's fonts.
class LanguageMenuButton : public QToolButton {
  Q_OBJECT

 public:
  explicit LanguageMenuButton(QWidget* parent = nullptr);

  // Shows `current`; `label` ("Language" in the window's language) is the tooltip and the
  // accessible name. `points` is the label's text size.
  void showLanguage(Lang current, const QString& label, double points);

  QMenu* languageMenu() const { return menu_; }
  // The row of each language, in `Lang` order.
  QAction* row(Lang lang) const { return rows_[lang.index()]; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  // The focus ring shows when the focus came from the keyboard, not at launch or from a click.
  bool showsFocusRing() const { return hasFocus() && keyboardFocus_; }

 signals:
  void languagePicked(Lang lang);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  double iconPoints() const;
  bool keyboardFocus_ = false;

  QMenu* menu_;
  std::array<QAction*, Lang::count> rows_{};
  Lang current_ = Lang::en;
};

}  // namespace velmora
