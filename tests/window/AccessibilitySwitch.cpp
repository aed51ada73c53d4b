#include "AccessibilitySwitch.h"

#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>

namespace velmora::testing {

// What a screen reader's bridge does when it starts listening: the platform turns accessibility
// on, and from then on the widgets send their events.
bool setAccessibilityActive(bool active) {
  QPlatformIntegration* integration = QGuiApplicationPrivate::platformIntegration();
  QPlatformAccessibility* accessibility = integration ? integration->accessibility() : nullptr;
  if (!accessibility) return false;
  accessibility->setActive(active);
  return true;
}

}  // namespace velmora::testing
