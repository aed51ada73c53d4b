/*
 * Defers a requested removal until the count of keeps falls to zero, all under one mutex.
 */
#include "pipeline/WorkFolder.h"

namespace velmora {

void WorkFolder::remove() {
  std::lock_guard guard(lock_);
  removalAsked_ = true;
  if (keeps_ == 0) removeNow();
}

// Under lock_: removals from two threads never overlap.
void WorkFolder::removeNow() { folder_.remove(); }

WorkFolder::Keep::Keep(WorkFolder& folder) : folder_(&folder) {
  std::lock_guard guard(folder.lock_);
  ++folder.keeps_;
}

WorkFolder::Keep::~Keep() {
  // A default or moved-from Keep counted nothing, so it gives nothing back.
  if (!folder_) return;
  std::lock_guard guard(folder_->lock_);
  if (--folder_->keeps_ == 0 && folder_->removalAsked_) folder_->removeNow();
}

}  // namespace velmora
