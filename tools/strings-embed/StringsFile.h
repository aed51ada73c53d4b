#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::strings_embed {

// One language file, as a translator edits it:
//
//   # a comment
//   key = text
//   key.few = text          (a counted text's form, by the language's plural rules)
//
// Blank lines and lines starting with "#" are skipped. Space and tabs around the key and the
// text are not part of them. In a text, "\s" is a space that is kept (for a text that must
// start or end with one), "\n" a line break and "\\" a backslash; no other backslash
// sequence is allowed. Files are UTF-8 (a leading byte-order mark is ignored).
struct StringsEntry {
  std::string key;
  std::string text;
  int line = 0;
};

struct StringsProblem {
  int line = 0;
  std::string message;
};

struct StringsFile {
  std::vector<StringsEntry> entries;     // in file order
  std::vector<StringsProblem> problems;  // empty when the file is well-formed
};

// Which keys the file holds is not checked here: the table's audit reports missing and
// extra keys at run time.
StringsFile parseStringsFile(std::string_view content);

}  // namespace velmora::strings_embed
