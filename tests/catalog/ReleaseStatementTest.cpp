#include <gtest/gtest.h>

#include "catalog/ReleaseStatement.h"
#include "catalog/SignatureRefusal.h"

namespace velmora {
namespace {

const std::string kDigest(64, 'a');
const std::string kGood = "velmora-release-statement 1\nproduct velmora\nplatform macos\nseq 7\nissued 1000\n"
                          "expires 2000\nversion 3.1.0-beta+2\nfile arm64 10 " + kDigest + "\nfile x64 20 " +
                          std::string(64, 'b') + "\n";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST(ReleaseStatementText, ReadsEveryFieldAndWritesTheSameBytes) {
  const ReleaseStatement statement = parseReleaseStatement(kGood);
  EXPECT_EQ(statement.seq, 7u);
  EXPECT_EQ(statement.issued, 1000);
  EXPECT_EQ(statement.expires, 2000);
  EXPECT_EQ(statement.version, "3.1.0-beta+2");
  ASSERT_EQ(statement.files.size(), 2u);
  EXPECT_EQ(statement.files[1], (StatementFile{"x64", 20, std::string(64, 'b')}));
  EXPECT_EQ(statementBytes(statement), kGood);
}

// One rule broken per row; none of them is repaired on the way in.
TEST(ReleaseStatementText, RefusesEveryBrokenRule) {
  const std::vector<std::pair<const char*, std::string>> rows{
      {"no final LF", kGood.substr(0, kGood.size() - 1)},
      {"an empty line", replaced(kGood, "seq 7\n", "seq 7\n\n")},
      {"a repeated line", replaced(kGood, "seq 7\n", "seq 7\nseq 7\n")},
      {"another line", replaced(kGood, "seq 7\n", "seq 7\nnote x\n")},
      {"lines out of order", replaced(replaced(kGood, "issued 1000\n", "@"), "expires 2000\n", "expires 2000\nissued 1000\n")},
      {"another product", replaced(kGood, "product velmora", "product other")},
      {"another platform", replaced(kGood, "platform macos", "platform linux")},
      {"another format", replaced(kGood, "statement 1", "statement 2")},
      {"two spaces", replaced(kGood, "seq 7", "seq  7")},
      {"a leading zero", replaced(kGood, "seq 7", "seq 07")},
      {"a sign", replaced(kGood, "seq 7", "seq +7")},
      {"seq 0", replaced(kGood, "seq 7", "seq 0")},
      {"seq past 2^53-1", replaced(kGood, "seq 7", "seq 9007199254740992")},
      {"expires before issued", replaced(kGood, "expires 2000", "expires 999")},
      {"expires at issued", replaced(kGood, "expires 2000", "expires 1000")},
      {"an empty version", replaced(kGood, "version 3.1.0-beta+2", "version ")},
      {"a version with a space", replaced(kGood, "version 3.1.0-beta+2", "version 3.1 0")},
      {"a version with a slash", replaced(kGood, "version 3.1.0-beta+2", "version 3/1")},
      {"a 65-character version", replaced(kGood, "version 3.1.0-beta+2", "version " + std::string(65, '1'))},
      {"x64 before arm64", replaced(replaced(kGood, "arm64 10", "x64 10"), "x64 20", "arm64 20")},
      {"one architecture twice", replaced(kGood, "x64 20", "arm64 20")},
      {"a third file line", kGood + "file x64 30 " + kDigest + "\n"},
      {"no file line", kGood.substr(0, kGood.find("file arm64"))},
      {"an unknown architecture", replaced(kGood, "arm64 10", "ppc 10")},
      {"size 0", replaced(kGood, "arm64 10", "arm64 0")},
      {"an upper-case digest", replaced(kGood, kDigest, std::string(64, 'A'))},
      {"a short digest", replaced(kGood, kDigest, std::string(63, 'a'))},
      {"a NUL", replaced(kGood, "seq 7", std::string("seq 7\0", 6))},
      {"longer than 2048 bytes", replaced(kGood, "version 3.1.0-beta+2\n", "version 3\n" + std::string(2100, '#'))},
  };
  for (const auto& [name, text] : rows) {
    EXPECT_THROW(parseReleaseStatement(text), SignatureRefusal) << name;
  }
}

TEST(KeyCertificateText, ReadsTheWindowAndRefusesABrokenOne) {
  const KeyCertificate certificate{Ed25519Key{1, 2, 3}, 100, 100 + 400 * 24 * 3600};
  const std::string good = certificateBytes(certificate);
  EXPECT_EQ(parseKeyCertificate(good), certificate);
  for (const std::string& text : {replaced(good, "not-after 34560100", "not-after 34560101"),
                                  replaced(good, "not-after 34560100", "not-after 100"),
                                  replaced(good, "purpose release-statement", "purpose anything"),
                                  replaced(good, "=\n", "\n"), good + "key x\n"}) {
    EXPECT_THROW(parseKeyCertificate(text), SignatureRefusal) << text;
  }
}

}  // namespace
}  // namespace velmora
