// The architecture names of Mach-O files, read from their headers as lipo -archs would print
// them, and the refusal of whatever lipo refuses too. Every name and every refusal below was
// checked against LLVM's lipo on these same bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "MachOImage.h"
#include "platform/MachOArchitectures.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using fixtures::Architectures;

// The 64-bit types are the 32-bit ones plus the flag 0x01000000: 7 becomes 0x01000007. In decimal
// kArm64 is 16777228, the number seen in an "unknown" name below.
constexpr std::uint32_t kX86 = 7, kX86_64 = 0x01000007, kArm64 = 0x0100000C, kPowerPC = 18,
                        kPowerPC64 = 0x01000012;

// Writes the low `width` bytes of value at `at`, growing the buffer with zeros when it is too
// short. With width 4, 0x01000007 is stored as 01 00 00 07 in big-endian order and as 07 00 00 01
// in little-endian order.
void put(Bytes& bytes, std::size_t at, std::uint64_t value, int width, bool big = true) {
  if (bytes.size() < at + width) bytes.resize(at + width);
  for (int i = 0; i < width; ++i) {
    const int shift = 8 * (big ? width - 1 - i : i);
    bytes[at + i] = static_cast<std::uint8_t>(value >> shift);
  }
}

// The fixture maker's executable, signed or not.
Bytes made(Architectures architectures, bool sign = false) {
  return fixtures::machOExecutable({.architectures = architectures, .sign = sign});
}

// A thin header without load commands (unless `commandsSize` claims some), then 64 bytes.
// Multi-byte fields of a thin header are in its own byte order.
Bytes thin(std::uint32_t type, std::uint32_t subtype, bool wide = true, bool big = false,
           std::uint32_t commandsSize = 0) {
  Bytes image;
  put(image, 0, wide ? 0xFEEDFACF : 0xFEEDFACE, 4, big);
  put(image, 4, type, 4, big);
  put(image, 8, subtype, 4, big);
  put(image, 12, 2, 4, big);  // an executable
  // Writing at 20 also grows the buffer over offset 16, so the number of load commands stays zero
  // whatever size is claimed.
  put(image, 20, commandsSize, 4, big);
  // A wide image has 32 + 64 = 96 bytes. Only 64 follow the header, so a commandsSize of 65 is
  // already one too many.
  image.resize((wide ? 32 : 28) + 64, 0);
  return image;
}

struct Entry {
  std::uint32_t type;
  std::uint32_t subtype;
  Bytes image;
};

// A fat file: each image on the next 4096-byte boundary past the table, declared as such.
Bytes fat(const std::vector<Entry>& entries, bool wide = false) {
  // An entry holds type, subtype, offset, size and alignment. The wide form has 8-byte offsets and
  // sizes and ends in 4 reserved bytes, which stay zero.
  const std::size_t entrySize = wide ? 32 : 20;
  Bytes file;
  put(file, 0, wide ? 0xCAFEBABF : 0xCAFEBABE, 4);
  put(file, 4, entries.size(), 4);
  // The whole table must exist before the first image is placed, because offsets are worked out
  // from the file's current size.
  file.resize(8 + entries.size() * entrySize, 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Rounds up to the next multiple of 4096. With one entry the table ends at 28 and the image
    // goes to 4096; if that image has 96 bytes, the file ends at 4192 and the next one goes to
    // 8192.
    const std::size_t offset = (file.size() + 4095) / 4096 * 4096;
    const std::size_t at = 8 + i * entrySize;
    put(file, at, entries[i].type, 4);
    put(file, at + 4, entries[i].subtype, 4);
    put(file, at + 8, offset, wide ? 8 : 4);
    put(file, at + (wide ? 16 : 12), entries[i].image.size(), wide ? 8 : 4);
    // The alignment is stored as a power of two: 12 means 2 to the 12th, or 4096.
    put(file, at + (wide ? 24 : 16), 12, 4);
    file.resize(offset, 0);
    file.insert(file.end(), entries[i].image.begin(), entries[i].image.end());
  }
  return file;
}

// `bytes` with a big-endian field overwritten (fat headers and tables are big-endian).
Bytes with(Bytes bytes, std::size_t at, std::uint64_t value, int width = 4) {
  put(bytes, at, value, width);
  return bytes;
}

// Reads a big-endian field. The bytes are widened to unsigned first, because a byte of 0x80 or
// more shifted by 24 would not fit a signed int.
std::uint32_t field(const Bytes& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// For shortening only: a size beyond the end would append zeros.
Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// Field offsets in the first and second entry of a 32-bit fat table.
constexpr std::size_t kFirstType = 8, kFirstOffset = 16, kFirstSize = 20, kFirstAlign = 24;
// The second entry starts 20 bytes after the first, so each offset is the first entry's plus 20: 8
// + 20 = 28 for the type.
constexpr std::size_t kSecondType = 28, kSecondOffset = 36, kSecondSize = 40;

// Bytes handed to the parser so far, so tests can check how little of a file it needs.
struct ReadCount {
  std::uint64_t bytes = 0;
};

// Reads from memory and fails the test when asked for anything outside the file.
std::vector<MachOSlice> slicesOf(const Bytes& file, ReadCount& count) {
  return machOSlices(file.size(), [&](std::uint64_t offset, std::span<std::uint8_t> into) {
    // The size is compared with what remains after offset. Adding the two could wrap for an offset
    // near the top of the 64-bit range, and the first test keeps the subtraction from going below
    // zero.
    if (offset > file.size() || into.size() > file.size() - offset) {
      ADD_FAILURE() << "asked for " << into.size() << " bytes at " << offset << " of "
                    << file.size();
      // This is not a MalformedMachO, so the refusal test does not mistake a read outside the file
      // for a proper refusal.
      throw std::out_of_range("outside the file");
    }
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
    count.bytes += into.size();
  });
}

void writeFile(const fs::path& path, const Bytes& bytes) {
  // The cases of a test reuse one path, so the old content must go, or a shorter file would keep
  // the tail of a longer one.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class MachOArchitectures : public ::testing::Test {
 protected:
  // Declared before file, whose initializer uses it.
  testing::TempDir root;
  fs::path file = root / "executable";
};

TEST_F(MachOArchitectures, NamesEverySliceAsLipoPrintsIt) {
  // The top byte of a subtype holds capability bits and does not count for the name: 0x80000002 is
  // subtype 2, and 0x807FFFFF in the table below prints as 8388607.
  const Bytes arm64e = with(made(Architectures::arm64), 8, 0x02000080);  // little-endian 0x80000002
  // A slice's name comes from its own header, not from the fat table: an entry declared with
  // subtype 2 around a plain arm64 image still prints arm64.
  const struct {
    std::string name;
    Bytes file;
    std::string printed;
  } cases[] = {
      {"the maker's x86_64", made(Architectures::x86_64), "x86_64"},
      {"the maker's arm64", made(Architectures::arm64), "arm64"},
      {"the maker's universal", made(Architectures::universal), "x86_64 arm64"},
      {"the maker's signed x86_64", made(Architectures::x86_64, true), "x86_64"},
      {"the maker's signed arm64", made(Architectures::arm64, true), "arm64"},
      {"the maker's signed universal", made(Architectures::universal, true), "x86_64 arm64"},
      {"arm64e, with capability bits", arm64e, "arm64e"},
      {"x86_64h", thin(kX86_64, 8), "x86_64h"},
      {"32-bit little-endian", thin(kX86, 3, false), "i386"},
      {"32-bit big-endian", thin(kPowerPC, 0, false, true), "ppc"},
      {"64-bit big-endian", thin(kPowerPC64, 0, true, true), "ppc64"},
      {"an arm64 subtype lipo does not know", thin(kArm64, 7), "unknown(16777228,7)"},
      {"a CPU type lipo does not know", thin(0xFFFFFFFF, 0x807FFFFF),
       "unknown(4294967295,8388607)"},
      {"fat, slices of either byte order",
       fat({{kX86, 3, thin(kX86, 3, false)}, {kPowerPC, 0, thin(kPowerPC, 0, false, true)}}),
       "i386 ppc"},
      {"fat with a 64-bit header",
       fat({{kX86_64, 3, made(Architectures::x86_64)}, {kArm64, 0x80000002, arm64e}}, true),
       "x86_64 arm64e"},
      {"fat, a slice named by its own header", fat({{kArm64, 2, made(Architectures::arm64)}}),
       "arm64"},
      {"fat, in the order of its table",
       fat({{kArm64, 2, arm64e}, {kX86_64, 3, made(Architectures::x86_64)},
            {kArm64, 0, made(Architectures::arm64)}}),
       "arm64e x86_64 arm64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(file, c.file);
    // Caught for each case, so one unexpected refusal does not keep the remaining cases from
    // running.
    try {
      EXPECT_EQ(machOArchitectures(file), c.printed);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST_F(MachOArchitectures, ReadsOnlyTheHeaders) {
  const Bytes universal = made(Architectures::universal, true);
  ReadCount count;
  const auto slices = slicesOf(universal, count);
  ASSERT_EQ(slices.size(), 2u);
  // The magic, the fat header and its table, and each slice's magic and header.
  EXPECT_EQ(count.bytes, 4u + 8 + 2 * 20 + 2 * (4 + 28));
  // The count is 4 + 8 + 40 + 64 = 116 bytes, so the file must be larger than 11600 bytes for the
  // comparison to mean anything.
  EXPECT_LT(count.bytes * 100, universal.size());

  // Where the slices lie, as the fat table says.
  for (std::size_t i = 0; i < slices.size(); ++i) {
    // Entries are 20 bytes long after the 8-byte header; type, offset and size lie at 0, 8 and 12
    // within each.
    const std::size_t entry = 8 + i * 20;
    EXPECT_EQ(slices[i].cpuType, field(universal, entry));
    EXPECT_EQ(slices[i].offset, field(universal, entry + 8));
    EXPECT_EQ(slices[i].size, field(universal, entry + 12));
  }
  // The last slice must end exactly where the file does, which ties the reported offsets to the
  // real length.
  EXPECT_EQ(slices[1].offset + slices[1].size, universal.size());
}

TEST_F(MachOArchitectures, RefusesWhatLipoRefusesWithoutReadingPastTheFile) {
  const Bytes x86_64 = made(Architectures::x86_64);
  const Bytes arm64 = made(Architectures::arm64);
  const Bytes universal = made(Architectures::universal);
  // Read from the finished file, because the fixture maker decides where the slices lie.
  const std::uint32_t firstOffset = field(universal, kFirstOffset);
  // Setting the second slice's size to the file size minus this offset, plus 1, makes it end one
  // byte past the file.
  const std::uint32_t secondOffset = field(universal, kSecondOffset);
  // Each case is damaged so that the intended check refuses it. A slice at offset 16 lies inside
  // the table (bytes 8 to 47), and its alignment is set to 0, meaning one byte, so that the
  // alignment check lets it through. With a count of 3, the third entry is read from the zeros
  // after the table and is named unknown(0,0). The subtypes 3 and 0x80000003 differ only in
  // capability bits and so count as the same architecture.
  const struct {
    std::string name;
    Bytes file;
    std::string why;  // part of the refusal
  } cases[] = {
      {"an empty file", {}, "too short"},
      {"a magic cut short", cut(x86_64, 3), "too short"},
      {"text", Bytes{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}, "not a Mach-O file"},
      {"a thin header cut short", cut(x86_64, 20), "header is cut short"},
      {"a 64-bit header with a 32-bit header's length", cut(x86_64, 28), "header is cut short"},
      {"load commands longer than the file", thin(kX86_64, 3, true, false, 97),
       "load commands run past"},
      {"more load commands than their size holds", with(x86_64, 16, 0x02000000),  // 2, little
       "more load commands"},
      {"a fat magic in the wrong byte order",
       with(with(universal, 0, 0xBEBAFECA), 4, 0x02000000), "not a Mach-O file"},
      {"a fat header cut short", cut(universal, 6), "fat header is cut short"},
      {"a fat table cut short", cut(universal, 30), "fat table runs past"},
      {"no architectures", with(universal, 4, 0), "without architectures"},
      {"a huge count", with(universal, 4, 0xFFFFFFFF), "claiming 4294967295"},
      {"a count whose table would fit in the file", with(universal, 4, 1000), "claiming 1000"},
      {"a count beyond the table", with(universal, 4, 3), "the slice for unknown(0,0)"},
      {"a slice past the end", with(universal, kSecondSize, universal.size() - secondOffset + 1),
       "the slice for arm64 lies past the end"},
      {"a 64-bit offset that overflows",
       with(fat({{kX86_64, 3, x86_64}}, true), 16, 0xFFFFFFFFFFFFF000, 8), "lies past the end"},
      {"a slice over the fat table", with(with(universal, kFirstOffset, 16), kFirstAlign, 0),
       "overlaps the fat table"},
      {"a slice off its alignment", with(universal, kFirstOffset, firstOffset + 8),
       "is not on its alignment"},
      {"an alignment no shift can take", with(universal, kFirstAlign, 200),
       "is not on its alignment"},
      {"an architecture twice", fat({{kX86_64, 3, x86_64}, {kX86_64, 0x80000003, x86_64}}),
       "the slice for x86_64 appears twice"},
      {"overlapping slices", with(universal, kSecondOffset, firstOffset),
       "the slice for arm64 overlaps the slice for x86_64"},
      {"a slice that is no Mach-O file", fat({{kX86_64, 3, Bytes(200, 'x')}}),
       "the slice for x86_64: not a Mach-O file"},
      {"a slice that is itself fat", fat({{kX86_64, 3, universal}}), "not a Mach-O file"},
      {"a slice cut inside its header", with(fat({{kX86_64, 3, x86_64}}), kFirstSize, 20),
       "the slice for x86_64: the Mach-O header is cut short"},
      {"a slice whose load commands leave it",
       fat({{kX86_64, 3, thin(kX86_64, 3, true, false, 65)}}), "load commands run past"},
      {"a slice of another CPU than its entry", with(universal, kSecondType, kX86),
       "the slice for unknown(7,0) holds arm64"},
      {"an empty slice", with(fat({{kArm64, 0, arm64}}), kFirstSize, 0), "too short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadCount count;
    // Only MalformedMachO is caught; another exception escapes and fails the test.
    try {
      slicesOf(c.file, count);
      ADD_FAILURE() << "read";
    } catch (const MalformedMachO& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
    // Room for the magic, the fat header and 64 entries, 1292 bytes in all. A count of 1000 would
    // need a table of 20000 bytes, so it must be refused before that table is read.
    EXPECT_LE(count.bytes, 4u + 8 + 64 * 20) << "bytes read";
    writeFile(file, c.file);
    // The same bytes must be refused with the same exception type when they come from a real file.
    EXPECT_THROW(machOArchitectures(file), MalformedMachO);
  }
}

TEST_F(MachOArchitectures, ReadsOnlyARegularFileItselfAndSaysWhyNot) {
  writeFile(file, made(Architectures::universal));
  // The link leads to a valid file, so its refusal must come from its being a link.
  fs::create_symlink(file, root / "link");
  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that did not
  // guard against this would hang the test here.
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);
  const struct {
    fs::path path;
    std::errc error;
  } cases[] = {
      {root / "link", std::errc::too_many_symbolic_link_levels},
      {root / "fifo", std::errc::invalid_argument},  // refused, not waited on
      {root.path(), std::errc::invalid_argument},
      {"/dev/zero", std::errc::invalid_argument},
      {root / "missing", std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      machOArchitectures(c.path);
      ADD_FAILURE() << "read";
    } catch (const fs::filesystem_error& e) {
      // Error codes are equal only when their categories match too, so the exception must carry a
      // code of the generic category with the same number.
      EXPECT_EQ(e.code(), std::make_error_code(c.error));
    }
  }
  // The link's target still reads normally, so the contents were not the reason for any refusal of
  // the link.
  EXPECT_EQ(machOArchitectures(file), "x86_64 arm64");
}

}  // namespace
}  // namespace velmora
