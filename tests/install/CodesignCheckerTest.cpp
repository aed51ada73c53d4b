// The signature checker that stands in for codesign, run as the real executable on bundles
// made by the fixture maker.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "InstallFixtures.h"
#include "macho/MachO.h"
#include "platform/ToolTable.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using fixtures::Architectures;

// Turns a page number into a byte offset. It has to match the page size that the signature's
// hashes use, or a changed byte would be reported under another page number.
constexpr std::size_t kPage = 4096;

// Tests write a bundle into a temporary folder, damage it where needed and run the checker as a
// child process, judging it by exit status and stderr alone: 0 accepts the bundle, 1 refuses it
// and 2 means a bad command line. Messages begin with the bundle's name, not its path, so whole
// lines can be compared although the folder changes from run to run.
class CodesignChecker : public ::testing::Test {
 protected:
  // Declared first because app and executable are built from it, and members are initialized in
  // declaration order.
  testing::TempDir root;
  fs::path app = root / "Velmora.app";
  fs::path executable = app / "Contents" / "MacOS" / "Velmora";

  void writeApp(const fixtures::BundleRecipe& recipe = {}) { fixtures::writeBundle(app, recipe); }

  testing::ProgramResult check(std::vector<std::string> args = {}) {
    // An empty list stands for the full verification of app, so the checker cannot be run without
    // arguments through this helper.
    if (args.empty()) args = {"--verify", "--deep", "--strict", app.string()};
    return testing::runProgram(systemToolTable().codesign.path, args);
  }

  // Where page `page` of the slice for `arch` starts in the executable.
  std::size_t pageOffset(const std::string& arch, std::size_t page) {
    // The slices are read from the file at each call because every writeApp() may lay it out
    // differently. Pages count from the start of the slice, not of the file: page 3 of a slice at
    // offset S starts at S + 12288.
    for (const auto& slice : macho::slicesOf(testing::readBytes(executable))) {
      if (slice.arch == arch) return slice.offset + page * kPage;
    }
    // Throwing ends the test; a made-up offset would damage some unrelated byte instead.
    throw std::logic_error("no slice " + arch);
  }
};

TEST_F(CodesignChecker, AcceptsEverySignedShape) {
  const struct {
    Architectures architectures;
    macho::HashType hash;
    fixtures::PlistFormat plist;
  } cases[] = {
      {Architectures::x86_64, macho::HashType::sha256, fixtures::PlistFormat::xml},
      {Architectures::arm64, macho::HashType::sha256, fixtures::PlistFormat::binary},
      {Architectures::universal, macho::HashType::sha256, fixtures::PlistFormat::xml},
      {Architectures::universal, macho::HashType::sha1, fixtures::PlistFormat::xml},
  };
  for (const auto& c : cases) {
    fixtures::BundleRecipe recipe;
    recipe.executable.architectures = c.architectures;
    recipe.executable.hash = c.hash;
    recipe.plist = c.plist;
    writeApp(recipe);
    const auto result = check();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(CodesignChecker, NamesTheSliceAndPageOfAChangedByte) {
  fixtures::BundleRecipe thin;
  thin.executable.architectures = Architectures::x86_64;
  writeApp(thin);
  // Pages count from 0, so byte 4096 + 7 of the slice lies in page 1 and breaks the hash of that
  // page alone.
  testing::flipByte(executable, pageOffset("x86_64", 1) + 7);
  EXPECT_EQ(check().status, 1);
  EXPECT_EQ(check().err, "Velmora.app: hash mismatch in slice x86_64, page 1\n");

  writeApp();  // universal: x86_64 stays intact, arm64 is changed in its last, partial page
  testing::flipByte(executable, pageOffset("arm64", 3) + 5);
  // A checker that was content with the intact x86_64 slice would miss this change.
  EXPECT_EQ(check().err, "Velmora.app: hash mismatch in slice arm64, page 3\n");

  writeApp();  // the header counts as code too
  // Offset 12 lies in the Mach-O header behind the magic and the CPU type and subtype, so the
  // slice is still recognized as arm64 and the damage shows only in the hash of page 0.
  testing::flipByte(executable, pageOffset("arm64", 0) + 12);
  EXPECT_EQ(check().err, "Velmora.app: hash mismatch in slice arm64, page 0\n");
}

TEST_F(CodesignChecker, SaysWhenThereIsNoSignatureAtAll) {
  fixtures::BundleRecipe recipe;
  recipe.executable.sign = false;
  writeApp(recipe);
  const auto result = check();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Velmora.app: not signed at all (slice x86_64 has no code signature)\n");
}

TEST_F(CodesignChecker, ReportsAnUnreadableBundleInOneLine) {
  const struct {
    fixtures::BundleDefect defect;
    std::string line;
  } cases[] = {
      {fixtures::BundleDefect::noInfoPlist,
       "Velmora.app: unreadable: Contents/Info.plist cannot be read as a property list\n"},
      {fixtures::BundleDefect::noExecutableEntry,
       "Velmora.app: unreadable: Contents/Info.plist names no CFBundleExecutable\n"},
      {fixtures::BundleDefect::noExecutable,
       "Velmora.app: unreadable: the main executable Contents/MacOS/Velmora cannot be read\n"},
  };
  for (const auto& c : cases) {
    // Without this the last case would find the executable that the earlier cases wrote, and
    // nothing would be missing.
    fs::remove_all(app);
    fixtures::BundleRecipe recipe;
    recipe.defect = c.defect;
    writeApp(recipe);
    const auto result = check();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.line);
  }

  writeApp();
  // The rest of the bundle is complete and the file can be read, so the refusal has to come from
  // its content.
  testing::writeBytes(executable, {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'});
  EXPECT_EQ(check().err, "Velmora.app: unreadable: not a Mach-O file\n");
}

// Bytes that no page hash covers could be changed without the signature noticing.
TEST_F(CodesignChecker, RefusesBytesThatNoHashCovers) {
  // Leaves all existing bytes as they were, so the page hashes still match and only the added
  // bytes can cause a refusal.
  const auto appendTo = [this](std::vector<std::uint8_t> extra) {
    auto bytes = testing::readBytes(executable);
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    testing::writeBytes(executable, bytes);
  };
  // The lambdas run after the loop has written the bundle, so pageOffset() sees the file of the
  // current case. In the padding case, the byte just before page 0 of arm64 is the last one of the
  // gap between the slices.
  const struct {
    std::string name;
    Architectures architectures;
    std::function<void()> change;
    std::string line;
  } cases[] = {
      {"after a thin executable's signature", Architectures::x86_64,
       [&] {
         appendTo({'e', 'v', 'i', 'l', '\n'});
       },
       "Velmora.app: invalid signature: 5 bytes follow the signature of slice x86_64, covered "
       "by no hash\n"},
      {"after the last slice", Architectures::universal,
       [&] {
         // Zeros on purpose: bytes after the last slice are refused for being there at all,
         // whatever their value.
         appendTo({0, 0, 0});
       },
       "Velmora.app: invalid signature: 3 bytes follow the last slice, covered by no hash\n"},
      {"in the padding between slices", Architectures::universal,
       [&] { testing::flipByte(executable, pageOffset("arm64", 0) - 1); },
       "Velmora.app: invalid signature: the gap before slice arm64 holds data that no hash "
       "covers\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::BundleRecipe recipe;
    recipe.executable.architectures = c.architectures;
    writeApp(recipe);
    // Shows that the bundle is accepted before the change; otherwise the refusal below could have
    // another cause.
    ASSERT_EQ(check().status, 0);
    c.change();
    const auto result = check();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.line);
  }
}

// Where the thin executable's signature lies: {offset, size} from its LC_CODE_SIGNATURE.
std::pair<std::size_t, std::size_t> signatureOf(const std::vector<std::uint8_t>& image) {
  // The load commands follow the header directly, and their count is at offset 16. A command
  // starts with its type and its size, four bytes each; in LC_CODE_SIGNATURE the data offset
  // follows at 8 and the data size at 12.
  std::size_t at = macho::kHeader64Size;
  for (std::uint32_t i = 0, count = macho::readLittle32(image, 16); i < count; ++i) {
    if (macho::readLittle32(image, at) == macho::kLoadCodeSignature) {
      return {macho::readLittle32(image, at + 8), macho::readLittle32(image, at + 12)};
    }
    // Commands differ in length, so the step is the command's own size.
    at += macho::readLittle32(image, at + 4);
  }
  throw std::logic_error("no signature");
}

// Signatures whose counts, offsets and lengths point outside what they have. Page hashes stop
// at the signature, so only the checks of its structure can catch these.
TEST_F(CodesignChecker, RefusesASignatureThatPointsOutsideItself) {
  using Image = std::vector<std::uint8_t>;
  // The signature blob has its length at 4 and its entry count at 8. The first index entry holds a
  // type and then an offset, so the code directory's offset is at kIndex + 4. These fields are
  // big-endian, unlike the load commands, hence putBig32 and readBig32.
  constexpr std::size_t kIndex = macho::kSuperBlobHeaderSize;      // the first {type, offset}
  constexpr std::size_t kDirectory = kIndex + macho::kBlobIndexSize;  // where the maker puts it
  const struct {
    std::string name;
    std::function<void(Image&, std::size_t signature, std::size_t space)> change;
    std::string problem;
  } cases[] = {
      {"an index count of 0xFFFFFFFF",
       [](Image& image, std::size_t at, std::size_t) { macho::putBig32(image, at + 8, 0xFFFFFFFF); },
       "the signature's index runs past its length"},
      {"a blob length past the signature's space",
       [](Image& image, std::size_t at, std::size_t space) {
         // Claims 4096 bytes more than LC_CODE_SIGNATURE sets aside.
         macho::putBig32(image, at + 4, static_cast<std::uint32_t>(space + 4096));
       },
       "the signature's length runs past its space"},
      {"a blob length shorter than its header",
       [](Image& image, std::size_t at, std::size_t) { macho::putBig32(image, at + 4, 8); },
       "the signature is too short for its header"},
      {"a code directory offset past the blob",
       [](Image& image, std::size_t at, std::size_t) {
         // Offsets in the index count from the start of the blob, so its length plus 64 points 64
         // bytes past its end.
         macho::putBig32(image, at + kIndex + 4, macho::readBig32(image, at + 4) + 64);
       },
       "a blob of the signature lies outside it"},
      {"a code directory offset into the index",
       [](Image& image, std::size_t at, std::size_t) { macho::putBig32(image, at + kIndex + 4, 4); },
       "a blob of the signature lies outside it"},
      {"a code directory length past the blob",
       [](Image& image, std::size_t at, std::size_t) {
         // The directory starts kDirectory bytes into the blob, so with the length of the whole
         // blob it ends kDirectory bytes too late.
         macho::putBig32(image, at + kDirectory + macho::cd::length, macho::readBig32(image, at + 4));
       },
       "a blob of the signature runs past its end"},
      {"page hash slots past the code directory's length",
       [](Image& image, std::size_t at, std::size_t) {
         const std::size_t directory = at + kDirectory;
         // Leaves 8 bytes for the page hashes, less than a single SHA-1 (20) or SHA-256 (32) hash,
         // while the directory itself still fits in the blob.
         macho::putBig32(image, directory + macho::cd::length,
                         macho::readBig32(image, directory + macho::cd::hashOffset) + 8);
       },
       "the page hashes lie past the code directory"},
      {"a hash offset far past the code directory",
       [](Image& image, std::size_t at, std::size_t) {
         // So near the 32-bit limit that a careless sum wraps: 0xFFFFFFF0 + 32 becomes 0x10 in 32
         // bits and would look like a valid position.
         macho::putBig32(image, at + kDirectory + macho::cd::hashOffset, 0xFFFFFFF0);
       },
       "the page hashes lie past the code directory"},
      {"special hash slots reaching before the code directory",
       [](Image& image, std::size_t at, std::size_t) {
         // Special hashes are stored backwards from hashOffset, so this count would place them far
         // before the directory.
         macho::putBig32(image, at + kDirectory + macho::cd::nSpecialSlots, 0xFFFFFFFF);
       },
       "the special hashes lie outside the code directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::BundleRecipe thin;
    // The offset in LC_CODE_SIGNATURE counts from the start of the slice; in a thin file that is
    // also the start of the file, so signatureOf() needs no correction.
    thin.executable.architectures = Architectures::x86_64;
    writeApp(thin);
    auto image = testing::readBytes(executable);
    const auto [signature, space] = signatureOf(image);
    c.change(image, signature, space);
    testing::writeBytes(executable, image);
    const auto result = check();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Velmora.app: unreadable: slice x86_64: " + c.problem + "\n");
  }
}

// Reading the whole executable into memory does not scale (a 3 GiB one took 4 GB); under an
// address-space limit far below its size the checker must still verify every page.
TEST_F(CodesignChecker, ReadsALargeExecutablePieceByPiece) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under the address-space limit";
#endif
  // 1 GiB, which makes 1073741824 / 4096 = 262144 pages.
  constexpr std::uint64_t kCode = std::uint64_t{1} << 30;
  writeApp();
  fixtures::writeLargeSignedExecutable(executable, kCode);
  const auto limited = [&] {
    // ulimit -v counts in KiB, so 262144 means 256 MiB, a quarter of the code. The shell sets the
    // limit and exec passes it on to the checker, whose path arrives as $0 and whose arguments
    // arrive as $@, with no quoting of the paths needed.
    return testing::runProgram(
        "/bin/sh", {"-c", "ulimit -v 262144 && exec \"$0\" \"$@\"", systemToolTable().codesign.path,
                    "--verify", "--deep", "--strict", app.string()});
  };
  const auto intact = limited();
  EXPECT_EQ(intact.status, 0) << intact.err;
  EXPECT_EQ(intact.err, "");

  // A byte in the middle of the holes: page 131072 of 262144.
  std::fstream file(executable, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(kCode / 2 + 100));
  file.put('x');
  // Closing flushes the buffered byte to the file before the checker reads it in another process.
  file.close();
  const auto changed = limited();
  EXPECT_EQ(changed.status, 1);
  EXPECT_EQ(changed.err, "Velmora.app: hash mismatch in slice x86_64, page 131072\n");
}

// The checker reads the executable only as a regular file inside the bundle.
TEST_F(CodesignChecker, ReadsTheExecutableOnlyAsARegularFileInsideTheBundle) {
  const struct {
    std::string name;
    std::function<void()> change;
    std::string line;
  } cases[] = {
      {"fifo",
       [&] {
         // Opening a FIFO to read waits for a writer, so a checker that opened it before looking
         // at its type would hang here.
         fs::remove(executable);
         ASSERT_EQ(::mkfifo(executable.c_str(), 0755), 0);
       },
       "Velmora.app: unreadable: the main executable Contents/MacOS/Velmora is not a regular "
       "file\n"},
      {"link to a signed executable",
       [&] {
         // The link resolves from Contents/MacOS to Contents/Real, a signed file inside the
         // bundle, so being a link is the only reason to refuse it.
         fs::rename(executable, app / "Contents" / "Real");
         fs::create_symlink("../Real", executable);
       },
       "Velmora.app: unreadable: the main executable Contents/MacOS/Velmora is not a regular "
       "file\n"},
      {"name that climbs out",
       [&] {
         // From Contents/MacOS the three steps up lead to root, so the name reaches this signed
         // copy outside the bundle. Nothing is wrong with the copy itself; the name has to be
         // refused.
         fs::copy_file(executable, root / "helper");
         fixtures::writeInfoPlist(app / "Contents" / "Info.plist",
                                  {{"CFBundleExecutable", "../../../helper"}},
                                  fixtures::PlistFormat::xml);
       },
       "Velmora.app: unreadable: Contents/Info.plist names no single file as "
       "CFBundleExecutable\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The FIFO or link of the previous case must be gone before the next bundle is written:
    // opening a FIFO to write waits for a reader, and a link would send the bytes to its target.
    fs::remove_all(app);
    writeApp();
    c.change();
    const auto result = check();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.line);
  }
}

TEST_F(CodesignChecker, RefusesACommandLineItDoesNotKnow) {
  writeApp();
  // In turn: no bundle, no --verify, and an option that is not known. The bundle is intact, so
  // status 2 can only come from the arguments.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--verify"}, {"--deep", app.string()}, {"--verify", "--force", app.string()}}) {
    const auto result = check(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("usage"), std::string::npos);
  }
}

}  // namespace
}  // namespace velmora
