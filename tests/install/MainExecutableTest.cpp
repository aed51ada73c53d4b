/*
 * Checks how Installer::mainExecutableURL turns the CFBundleExecutable entry of a bundle's
 * Info.plist into a path below Contents/MacOS, and how it fails when the entry or the property
 * list is unusable. A test writes an Info.plist into a temporary bundle, calls the function, and
 * compares either the path or the kind and exact text of the InstallError. The bundle holds
 * nothing but that plist, so an accepted name also shows that the executable itself need not
 * exist.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "InstallFixtures.h"
#include "install/Installer.h"
#include "platform/PropertyList.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

class MainExecutable : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so root has to come before bundle, and
  // bundle before plist.
  testing::TempDir root;
  fs::path bundle = root / "Velmora.app";
  fs::path plist = bundle / "Contents" / "Info.plist";

  void SetUp() override { fs::create_directories(plist.parent_path()); }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // installer reads it. Opening truncates, which lets a loop replace the previous case's file.
  void writePlistText(const std::string& text) { std::ofstream(plist) << text; }
};

TEST_F(MainExecutable, NamesTheExecutableFromAnXmlOrBinaryInfoPlist) {
  for (const auto format : {fixtures::PlistFormat::xml, fixtures::PlistFormat::binary}) {
    fixtures::writeInfoPlist(plist, {{"CFBundleExecutable", "Velmora Desktop"}}, format);
    EXPECT_EQ(Installer::mainExecutableURL(bundle),
              bundle / "Contents" / "MacOS" / "Velmora Desktop");
  }
}

// Joined to Contents/MacOS, anything but one plain name could lead out of the bundle.
TEST_F(MainExecutable, TakesASingleFileNameOnly) {
  const struct {
    std::string name;
    std::string shown;  // in the error description; empty: accepted
  } cases[] = {
      {"../../x", "../../x"},
      {"../../../helper", "../../../helper"},
      {"/bin/sh", "/bin/sh"},
      {"MacOS/../../Info.plist", "MacOS/../../Info.plist"},
      {"..", ".."},
      {".", "."},
      {"", ""},
      {std::string(256, 'v'), std::string(256, 'v')},
      {"line\nbreak/x", "line?break/x"},
      {"..hidden", ""},
      {"Velmora..", ""},
      {std::string(255, 'v'), ""},
  };
  // The limits show in pairs: 255 letters pass and 256 do not; ".." is refused, but "..hidden" and
  // "Velmora.." are ordinary names. A line break in a refused name is shown as "?", which keeps
  // the message on one line.
  for (const auto& c : cases) {
    fixtures::writeInfoPlist(plist, {{"CFBundleExecutable", c.name}}, fixtures::PlistFormat::xml);
    // An empty `shown` means accepted, except for the empty name itself: it is refused, and its
    // message ends right after the colon.
    if (c.shown.empty() && !c.name.empty()) {
      EXPECT_EQ(Installer::mainExecutableURL(bundle), bundle / "Contents" / "MacOS" / c.name);
      continue;
    }
    try {
      Installer::mainExecutableURL(bundle);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const InstallError& e) {
      EXPECT_EQ(e.kind(), InstallError::Case::extractFailed);
      EXPECT_EQ(e.text(), "Info.plist 的 CFBundleExecutable 不是单个文件名：" + c.shown);
    }
  }
}

// The bundle is there; the text says what is missing in it, not that there is no bundle.
TEST_F(MainExecutable, AnInfoPlistWithoutATextEntryIsAnExtractFailureSayingSo) {
  const std::string wrapper = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  // Three ways to have no usable entry: the key is absent, its value is a number, or the root is
  // an array that merely contains the word. They share one message.
  for (const std::string body : {
           "<dict><key>CFBundleName</key><string>Velmora</string></dict>",
           "<dict><key>CFBundleExecutable</key><integer>7</integer></dict>",
           "<array><string>CFBundleExecutable</string></array>",
       }) {
    writePlistText(wrapper + body + "</plist>\n");
    try {
      Installer::mainExecutableURL(bundle);
      ADD_FAILURE() << body;
    } catch (const InstallError& e) {
      EXPECT_EQ(e.kind(), InstallError::Case::extractFailed) << body;
      EXPECT_EQ(e.text(), "Info.plist 里没有文本的 CFBundleExecutable") << body;
    }
  }
}

TEST_F(MainExecutable, AMissingInfoPlistIsAFileSystemError) {
  EXPECT_THROW(Installer::mainExecutableURL(root / "Missing.app"), fs::filesystem_error);
}

// What the property-list reader refuses reaches the user as what it is.
TEST_F(MainExecutable, AnUnparsableInfoPlistIsAnExtractFailureSayingWhy) {
  const struct {
    std::string name;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"text", "this is no property list\n", "neither an XML nor a binary property list"},
      {"empty", "", "the file is empty"},
      {"binary, 110000 levels deep", fixtures::nestedBinaryPlist(110000), "nested deeper than 512 levels"},
  };
  // The reader's reason is appended to a fixed prefix. The 110000 levels lie far beyond the limit
  // of 512, so the reader has to stop at its limit rather than follow the nesting down.
  for (const auto& c : cases) {
    writePlistText(c.bytes);
    try {
      Installer::mainExecutableURL(bundle);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const InstallError& e) {
      EXPECT_EQ(e.kind(), InstallError::Case::extractFailed) << c.name;
      EXPECT_EQ(e.text(), "Info.plist 不是可读的属性列表：" + c.reason) << c.name;
    }
  }
}

}  // namespace
}  // namespace velmora
