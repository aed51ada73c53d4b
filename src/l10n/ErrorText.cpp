/*
 * Turns a captured exception into its texts by rethrowing it and letting the first matching
 * handler choose them.
 */
#include "l10n/ErrorText.h"

#include <new>
#include <stdexcept>

#include "platform/Cancelled.h"

namespace velmora {

ErrorText describeError(std::exception_ptr error) {
  const L10nText generic{LKey::errGeneric, {}};
  try {
    // Rethrowing a null pointer is not allowed, so it gets the unknown-error text instead.
    if (error) std::rethrow_exception(error);
    return {generic, "未知错误", false};
  } catch (const Cancelled& e) {
    return {L10nText{LKey::detailCancelled, {}}, e.what(), true};
  } catch (const UserFacingError& e) {
    return {e.userText(), e.errorDescription(), true};
  } catch (const std::bad_alloc&) {
    // Has to stand before std::exception, its base class, which would otherwise catch it.
    return {generic, "内存不足", false};
  } catch (const std::exception& e) {
    // system_error and filesystem_error carry the system's message (and the paths) here.
    return {generic, e.what(), false};
  } catch (...) {
    return {generic, "未知错误", false};
  }
}

}  // namespace velmora
