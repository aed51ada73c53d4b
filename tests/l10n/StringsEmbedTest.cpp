/*
 * Runs the embedding tool as a separate program on small language files written into a temporary
 * folder, then judges it by exit status, error output and the C++ source it generates. Malformed
 * input has to end with status 1 and a message of the form file, line, reason; good input has to
 * come out as table entries with its escapes resolved.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

using testing::TempDir;

// The path comes from a macro that must be defined when this test is compiled.
const std::string kEmbedTool = VELMORA_STRINGS_EMBED_EXE;

// Binary mode puts CRLF, byte-order marks and broken UTF-8 on disk unchanged. The temporary stream
// closes at the end of its statement, so the file is complete before the tool starts. The returned
// path serves both as argument and as the start of the expected message.
std::string write(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
  return path.string();
}

// A file that cannot be opened reads as empty text, so the searches in it then fail.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(StringsEmbed, AMalformedFileFailsWithItsNameLineAndReason) {
  struct Case {
    const char* content;
    const char* expected;  // after "<file>:"
  };
  const std::vector<Case> cases = {
      {"windowTitle = Fine\nno equals sign here\n", "2: error: expected \"key = text\""},
      {"a = x\n# comment\n\na = y\n", "4: error: duplicate key \"a\" (first on line 1)"},
      {"a = caf\xC3\n", "1: error: not valid UTF-8"},
      {"a = ok\nb = \xC0\xAF\n", "2: error: not valid UTF-8"},
      {"a = \xED\xA0\x80\n", "1: error: not valid UTF-8"},
      {"a = \xF4\x90\x80\x80\n", "1: error: not valid UTF-8"},
      {"a = one\\ttwo\n", "1: error: unknown escape \\t (use \\s, \\n or \\\\)"},
      {"a = trailing\\\n", "1: error: the text ends with a lone backslash"},
      {"1a = x\n", "1: error: \"1a\" is not a key name"},
      {"= x\n", "1: error: \"\" is not a key name"},
      {"err-HTTP = x\n", "1: error: \"err-HTTP\" is not a key name"},
      {"etaSeconds. = x\n", "1: error: \"etaSeconds.\" is not a key name"},
      {"etaSeconds.few.x = x\n", "1: error: \"etaSeconds.few.x\" is not a key name"},
      {"a = bell\x07\n", "1: error: control character U+0007 in the text"},
  };
  for (const auto& [content, expected] : cases) {
    // A new folder for each case, so no output of an earlier one can upset the check that a failed
    // run leaves no file.
    TempDir dir;
    const std::string input = write(dir / "de.txt", content);
    const auto output = dir / "out.cpp";
    const auto result = testing::runProgram(kEmbedTool, {"--output", output.string(), input});
    EXPECT_EQ(result.status, 1) << content;
    EXPECT_NE(result.err.find(input + ":" + expected), std::string::npos)
        << "stderr: " << result.err;
    EXPECT_FALSE(std::filesystem::exists(output)) << content;
  }
}

TEST(StringsEmbed, ReportsTheProblemsOfEveryFile) {
  TempDir dir;
  const std::string good = write(dir / "en.txt", "a = x\n");
  const std::string first = write(dir / "de.txt", "a = x\nbad\n");
  const std::string second = write(dir / "fr.txt", "a = x\na = y\n");
  const auto result = testing::runProgram(
      kEmbedTool, {"--output", (dir / "out.cpp").string(), good, first, second});
  EXPECT_EQ(result.status, 1);
  // One run must report both bad files: the error in the first does not keep the tool from reading
  // the second.
  EXPECT_NE(result.err.find(first + ":2: error:"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(second + ":2: error: duplicate key"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find(good), std::string::npos) << result.err;
}

TEST(StringsEmbed, EmbedsTextsWithTheirEscapesResolved) {
  TempDir dir;
  // Blanks around key and text are trimmed, and \s keeps one at an end: "\sboth ends\s" becomes "
  // both ends ". A "#" inside a text is kept. The last line has no newline on purpose and must
  // still be taken.
  const std::string input = write(
      dir / "ja.txt",
      "\xEF\xBB\xBF# byte-order mark, comments, blank lines and CRLF are fine\r\n"
      "\r\n"
      "  windowTitle   =   Velmora インストーラ  \r\n"
      "padded = \\sboth ends\\s\n"
      "lines = one\\ntwo\n"
      "slash = a\\\\b \"quoted\" # not a comment\n"
      "empty =\n"
      "extraKey = the audit, not the build, judges which keys a language has");
  const auto output = dir / "out.cpp";
  const auto result = testing::runProgram(kEmbedTool, {"--output", output.string(), input});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string source = readAll(output);
  // These are pieces of generated source, so a resolved newline or quote appears escaped again for
  // C++. The language comes from the file name, ja.txt, and the static_assert makes a file named
  // after an unknown language fail to compile.
  for (const char* expected : {
           R"(static_assert(Lang::fromRawValue("ja").has_value(),)",
           R"({"windowTitle", "Velmora インストーラ"},)",
           R"({"padded", " both ends "},)",
           R"({"lines", "one\ntwo"},)",
           R"({"slash", "a\\b \"quoted\" # not a comment"},)",
           R"({"empty", ""},)",
           R"({"extraKey", "the audit, not the build, judges which keys a language has"},)",
       }) {
    EXPECT_NE(source.find(expected), std::string::npos) << expected << "\n" << source;
  }
}

}  // namespace
}  // namespace velmora
