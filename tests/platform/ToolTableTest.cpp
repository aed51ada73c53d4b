#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/ToolTable.h"

namespace velmora {
namespace {

TEST(ToolTable, EveryBuiltInToolIsAnExecutableOnThisMachine) {
  const ToolTable& tools = systemToolTable();
  for (const auto* tool :
       {&tools.tar, &tools.tarStream, &tools.codesign, &tools.copy, &tools.makeFolder, &tools.remove,
        &tools.rename, &tools.stripQuarantine, &tools.elevation.command}) {
    EXPECT_EQ(::access(tool->path.c_str(), X_OK), 0) << tool->path;
  }
#ifndef __APPLE__
  EXPECT_EQ(::access(tools.elevation.command.leading.at(0).c_str(), X_OK), 0);  // /bin/sh
  EXPECT_EQ(::access(tools.stripQuarantine.trailing.at(1).c_str(), X_OK), 0);   // setfattr
#endif
}

TEST(ToolTable, OperandsGoBetweenLeadingAndTrailingArguments) {
  const ToolCommand tool{"/usr/bin/find", {"-H"}, {"-exec", "x", "{}", "+"}};
  EXPECT_EQ(tool.arguments({"/a", "/b"}),
            (std::vector<std::string>{"-H", "/a", "/b", "-exec", "x", "{}", "+"}));
}

TEST(ToolTable, AReplacementHoldsUntilItsScopeEndsAndNests) {
  const auto original = toolTable();
  EXPECT_EQ(original->tar.path, systemToolTable().tar.path);
  {
    ToolTable outer = systemToolTable();
    outer.tar.path = "/outer/tar";
    const ScopedToolTable outerScope(outer);
    const auto held = toolTable();
    {
      ToolTable inner = systemToolTable();
      inner.tar.path = "/inner/tar";
      const ScopedToolTable innerScope(inner);
      EXPECT_EQ(toolTable()->tar.path, "/inner/tar");
      EXPECT_EQ(held->tar.path, "/outer/tar") << "a snapshot taken earlier stays as it was";
    }
    EXPECT_EQ(toolTable()->tar.path, "/outer/tar");
  }
  EXPECT_EQ(toolTable()->tar.path, systemToolTable().tar.path);
}

}  // namespace
}  // namespace velmora
