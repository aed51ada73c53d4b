/*
 * Lays out and paints by hand a flat tool button that shows a globe and the current language's own
 * name, and fills its menu with one checkable row per language. Picking a row emits
 * languagePicked; the button's text, font and tooltip change when showLanguage is called. sizeHint
 * and paintEvent measure with the same font, paddings and iconPoints, so a change to the layout in
 * one has to be made in the other.
 */
#include "ui/LanguageMenuButton.h"

#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionToolButton>

#include <cmath>

#include "ui/GlobeIcon.h"
#include "ui/SemanticColors.h"
#include "ui/Typography.h"

namespace velmora {
namespace {

constexpr double kIconGap = 4.0;   // between the globe and the name
constexpr double kPaddingX = 6.0;  // around the contents, inside the hover shape
constexpr double kPaddingY = 2.0;
constexpr double kMenuTextPoints = 13.0;

// The length is passed along because a string_view need not end in a null character.
QString toQString(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

LanguageMenuButton::LanguageMenuButton(QWidget* parent) : QToolButton(parent), menu_(new QMenu(this)) {
  setAutoRaise(true);
  setPopupMode(QToolButton::InstantPopup);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The current language is checked: the menu draws the mark in a column of its own, so the
  // names stay aligned.
  auto* group = new QActionGroup(this);
  // Checking a row unchecks the previous one, so showLanguage checks just the new row.
  group->setExclusive(true);
  for (Lang lang : Lang::allCases()) {
    QAction* action = menu_->addAction(toQString(lang.endonym()));
    action->setCheckable(true);
    // Tells the accessibility tools which language the row is in.
    action->setProperty("languageTag", QString::fromLatin1(lang.rawValue().data(), static_cast<qsizetype>(lang.rawValue().size())));
    group->addAction(action);
    action->setFont(Typography::font(lang, kMenuTextPoints));
    // QAction emits triggered on activation but not on setChecked, so the check made in
    // showLanguage does not come back as a pick.
    connect(action, &QAction::triggered, this, [this, lang] { emit languagePicked(lang); });
    rows_[lang.index()] = action;
  }
  setMenu(menu_);
}

void LanguageMenuButton::showLanguage(Lang current, const QString& label, double points) {
  const QFont font = Typography::font(current, points);
  const QString name = toQString(current.endonym());
  // current_ starts as Lang::en before anything is shown; comparing the text as well lets a first
  // call for English through.
  const bool unchanged = current == current_ && text() == name && toolTip() == label && this->font() == font &&
                         menu_->layoutDirection() == layoutDirection();
  if (unchanged) return;
  current_ = current;
  setText(name);
  setToolTip(label);
  // Named for what it chooses; the language shown is its value.
  setAccessibleName(label);
  setFont(font);
  rows_[current.index()]->setChecked(true);
  // A menu is a window of its own and does not inherit the button's direction, so the button must
  // already have its direction when this runs.
  menu_->setLayoutDirection(layoutDirection());
  updateGeometry();
  update();
}

double LanguageMenuButton::iconPoints() const { return std::round(QFontMetricsF(font()).ascent()); }

// Rounded up so that the name is not cut: with an icon of 13 and a name 50.2 wide, 6 + 13 + 4 +
// 50.2 + 6 = 79.2 gives 80.
QSize LanguageMenuButton::sizeHint() const {
  const QFontMetricsF metrics(font());
  const double width = kPaddingX + iconPoints() + kIconGap + metrics.horizontalAdvance(text()) + kPaddingX;
  const double height = kPaddingY + std::max(iconPoints(), metrics.height()) + kPaddingY;
  return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

void LanguageMenuButton::changeEvent(QEvent* event) {
  QToolButton::changeEvent(event);
  if (event->type() == QEvent::FontChange) updateGeometry();
}

void LanguageMenuButton::focusInEvent(QFocusEvent* event) {
  const Qt::FocusReason reason = event->reason();
  // Other reasons, such as a mouse click or a popup closing, leave the flag false.
  keyboardFocus_ = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
  QToolButton::focusInEvent(event);
}

void LanguageMenuButton::focusOutEvent(QFocusEvent* event) {
  keyboardFocus_ = false;
  QToolButton::focusOutEvent(event);
}

void LanguageMenuButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor ink = SemanticColors::color(SemanticColors::Role::primaryLabel, palette());

  // Borderless: a soft shape only while hovered or pressed, and a ring while focused.
  const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  if (isDown() || underMouse()) {
    QColor fill = ink;
    fill.setAlphaF(isDown() ? 0.16F : 0.08F);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(shape, 5, 5);
  }
  if (showsFocusRing()) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
    painter.setBrush(Qt::NoBrush);
    // The 1.5 wide pen reaches 0.75 to each side of a path 1.0 inside the edge, so the ring is not
    // clipped.
    painter.drawRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
  }

  const QFontMetricsF metrics(font());
  const double icon = iconPoints();
  const double textWidth = metrics.horizontalAdvance(text());
  const bool mirrored = layoutDirection() == Qt::RightToLeft;
  // With a width of 80, an icon of 13 and a name of 50, the icon and text start at 6 and 23, or
  // mirrored at 61 and 7.
  const double iconX = mirrored ? width() - kPaddingX - icon : kPaddingX;
  const double textX = mirrored ? iconX - kIconGap - textWidth : iconX + icon + kIconGap;
  painter.drawPixmap(QPointF(iconX, (height() - icon) / 2.0), GlobeIcon::pixmap(icon, ink, devicePixelRatioF()));
  painter.setPen(ink);
  painter.setFont(font());
  // drawText takes the baseline, not the top: the line is centred first, then lowered by its
  // ascent.
  const double baseline = (height() - metrics.height()) / 2.0 + metrics.ascent();
  painter.drawText(QPointF(textX, baseline), text());
}

}  // namespace velmora
