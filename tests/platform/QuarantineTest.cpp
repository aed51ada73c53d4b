/*
 * Sets a real extended attribute on a temporary folder and checks that it reads back unchanged,
 * with absence and failure kept apart.
 */
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <system_error>

#include "platform/Quarantine.h"
#include "platform/ToolTable.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

TEST(Quarantine, ReadsTheAttributeOrNothing) {
  testing::TempDir dir;
  const auto bundle = dir / "Velmora.app";
  std::filesystem::create_directories(bundle);
  EXPECT_EQ(readQuarantine(bundle), std::nullopt);

  const std::string value = "0083;675a1b2c;Safari;F1D2";
  // The size leaves out the terminating null, so the stored bytes equal `value` exactly.
  ASSERT_EQ(::setxattr(bundle.c_str(), systemToolTable().quarantineAttribute.c_str(), value.data(),
                       value.size(), 0),
            0);
  EXPECT_EQ(readQuarantine(bundle), value);
  // A missing path is an error, unlike an existing bundle without the attribute, which gives
  // nullopt.
  EXPECT_THROW(readQuarantine(dir / "missing"), std::system_error);
}

}  // namespace
}  // namespace velmora
