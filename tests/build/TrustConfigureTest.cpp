// Configure is where a wrong pinned trust stops: each setting that does not hold ends the
// configuration with a message saying which and why.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "support/TestSigner.h"

namespace velmora {
namespace {

constexpr std::int64_t kDay = 24 * 3600;

// What one configure run left behind: its exit status and output, and the file it generated.
struct Configured {
  testing::ProgramResult result;
  std::string data;  // the written trust data, when configure got that far
};

// Runs CMake on the trust project with its build folder inside `dir`. Calls with the same `dir`
// share a CMake cache, so a setting left out of a later call would keep its earlier value.
Configured configure(const testing::TempDir& dir, const std::vector<std::string>& settings) {
  std::vector<std::string> args{"-S", VELMORA_TRUST_PROJECT, "-B", (dir / "build").string()};
  args.insert(args.end(), settings.begin(), settings.end());
  Configured configured{testing::runProgram(VELMORA_CMAKE, args), {}};
  // If configure stopped before writing the file, the stream does not open and the text stays
  // empty; the failure test relies on that.
  std::ifstream data(dir / "build" / "CompiledTrustData.inc");
  std::stringstream text;
  text << data.rdbuf();
  configured.data = text.str();
  return configured;
}

// CMake wraps its messages: words, each once separated by one space.
std::string words(const std::string& text) {
  // Reading word by word drops line breaks and indents alike, so "does not", a line break and
  // "verify" become "does not verify", and an expected phrase is found wherever CMake wrapped it.
  std::istringstream in(text);
  std::string word, joined;
  while (in >> word) joined += (joined.empty() ? "" : " ") + word;
  return joined;
}

std::string writeFile(const testing::TempDir& dir, const std::string& name, const std::string& text) {
  // The temporary stream is closed at the end of this statement, so the text is written out before
  // the path is handed to CMake.
  std::ofstream(dir / name) << text;
  return (dir / name).string();
}

// Holds the keys and a correctly signed built-in release that both tests start from. Members are
// initialised in the order they are declared, and the release's initialiser uses the time, the
// keys and the folder, so it must stay last.
class TrustConfigure : public ::testing::Test {
 protected:
  std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // `root` certifies `release`, which signs the statements. `otherRoot` certifies nothing here: it
  // is a root under which they must not verify.
  testing::TestKey root, release, otherRoot;
  testing::TempDir dir;
  // Long expired: configure does not look at the clock.
  std::string builtIn = writeFile(
      dir, "builtin.json",
      "{\"releaseSignature\": " +
          testing::signedMember(statementBytes({3, now - 90 * kDay, now - 80 * kDay, "2.0.33",
                                                {{"arm64", 10, std::string(64, 'a')}, {"x64", 20, std::string(64, 'b')}}}),
                                release, {testing::certify(root, release, now - 100 * kDay, now + 100 * kDay)}) +
          "}\n");
};

TEST_F(TrustConfigure, APinnedBuildWithAVerifyingBuiltInReleaseIsWritten) {
  // The root that certified the release key comes second in the list, so this passes only if
  // configure looks past the first root. The semicolon is CMake's list separator.
  const Configured pinned = configure(dir, {"-DVELMORA_TRUST_ROOTS=" + base64Of(otherRoot.publicKey()) + ";" +
                                                base64Of(root.publicKey()),
                                            "-DVELMORA_BUILTIN_RELEASE=" + builtIn});
  ASSERT_EQ(pinned.result.status, 0) << pinned.result.out << pinned.result.err;
  EXPECT_NE(pinned.result.out.find("built-in release version 2.0.33 seq 3 key " + release.id()), std::string::npos)
      << pinned.result.out;
  // The array must have two entries, with the keys in the order they were given.
  EXPECT_NE(pinned.data.find("std::array<std::string_view, 2> kPinnedRootKeys{\"" + base64Of(otherRoot.publicKey())),
            std::string::npos)
      << pinned.data;

  // This reuses the build folder of the pinned run, so both settings are passed as empty to
  // replace the cached ones. The written data must then hold no root at all.
  const Configured unpinned = configure(dir, {"-DVELMORA_TRUST_ROOTS=", "-DVELMORA_BUILTIN_RELEASE="});
  ASSERT_EQ(unpinned.result.status, 0) << unpinned.result.err;
  EXPECT_NE(unpinned.data.find("std::array<std::string_view, 0> kPinnedRootKeys{}"), std::string::npos) << unpinned.data;
}

TEST_F(TrustConfigure, EverySettingThatDoesNotHoldStopsTheConfiguration) {
  std::string almostKey = base64Of(root.publicKey());
  // In base64 'B' is 000001 and 'C' is 000010, so either one leaves a bit set where the canonical
  // form has zeros.
  almostKey[42] = almostKey[42] == 'B' ? 'C' : 'B';  // bits past the last byte: not canonical
  // Signed and certified just as the good release is, so the missing x64 line is the only thing
  // left to refuse.
  const std::string armOnly = writeFile(
      dir, "arm-only.json",
      "{\"releaseSignature\": " +
          testing::signedMember(statementBytes({3, now - 9 * kDay, now - 8 * kDay, "2.0.33", {{"arm64", 10, std::string(64, 'a')}}}),
                                release, {testing::certify(root, release, now - 100 * kDay, now + 100 * kDay)}) +
          "}\n");
  const std::string rootKey = "-DVELMORA_TRUST_ROOTS=" + base64Of(root.publicKey());
  // Each row pairs the two settings with a phrase the error must contain. The first two give one
  // setting without the other; the rest give both, with one of them wrong. The key cut to 40
  // characters is still well-formed base64, but decodes to only 30 bytes, so it tests the length
  // rather than the alphabet.
  const std::vector<std::pair<std::vector<std::string>, std::string>> rows{
      {{rootKey, "-DVELMORA_BUILTIN_RELEASE="}, "needs a signed built-in release"},
      {{"-DVELMORA_TRUST_ROOTS=", "-DVELMORA_BUILTIN_RELEASE=" + builtIn}, "VELMORA_TRUST_ROOTS is empty"},
      {{"-DVELMORA_TRUST_ROOTS=" + base64Of(otherRoot.publicKey()), "-DVELMORA_BUILTIN_RELEASE=" + builtIn},
       "does not verify under the pinned roots"},
      {{"-DVELMORA_TRUST_ROOTS=not a key", "-DVELMORA_BUILTIN_RELEASE=" + builtIn}, "is not a key"},
      {{"-DVELMORA_TRUST_ROOTS=" + almostKey, "-DVELMORA_BUILTIN_RELEASE=" + builtIn}, "is not a key"},
      {{"-DVELMORA_TRUST_ROOTS=" + base64Of(root.publicKey()).substr(0, 40), "-DVELMORA_BUILTIN_RELEASE=" + builtIn},
       "is not a key"},
      {{rootKey, "-DVELMORA_BUILTIN_RELEASE=" + writeFile(dir, "empty.json", "{}")}, "no \"releaseSignature\""},
      {{rootKey, "-DVELMORA_BUILTIN_RELEASE=" + (dir / "missing.json").string()}, "does not exist"},
      {{rootKey, "-DVELMORA_BUILTIN_RELEASE=" + armOnly}, "no file line for x64"},
  };
  for (const auto& [settings, message] : rows) {
    // A fresh folder for each row keeps the cache and any generated file of one row from affecting
    // the next.
    testing::TempDir own;
    const Configured configured = configure(own, settings);
    // A failing status alone could have another cause, so the message must also name the expected
    // one.
    EXPECT_NE(configured.result.status, 0) << settings[0] << " " << settings[1];
    EXPECT_NE(words(configured.result.err).find(message), std::string::npos)
        << settings[0] << " " << settings[1] << "\n" << configured.result.err;
    // A refused setting must leave no trust data behind that a build could pick up.
    EXPECT_EQ(configured.data, "") << settings[0];
  }
}

}  // namespace
}  // namespace velmora
