/*
 * Checks a Mach-O executable, thin or fat, against the page hashes embedded in it and returns the
 * first problem as text, or nothing. The slice table is read first and the bytes outside the
 * slices are examined; then each slice is followed from its load commands to its signature, from
 * there to the code directory, and finally through the hashes of its pages. Reads go through
 * FileReader, which rejects ranges outside the file. Malformed structure travels as an exception
 * that signatureProblem turns into an "unreadable" message, while a well-formed file that fails a
 * check yields its message directly. Each step relies on bounds established by the one before it.
 */
#include "SignatureVerifier.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "macho/MachO.h"

namespace velmora::codesign {
namespace m = velmora::macho;
namespace {

using Bytes = std::span<const std::uint8_t>;

// Bounds on what is held in memory at once; real executables stay far below them.
constexpr std::size_t kMaxSlices = 64;
constexpr std::size_t kMaxLoadCommandsSize = 16 * 1024 * 1024;
constexpr std::size_t kMaxSignatureSize = 64 * 1024 * 1024;
// Size of one read when scanning padding or hashing pages, so a large gap or page is never held in
// memory whole.
constexpr std::size_t kReadSize = 1024 * 1024;

// A slice's place in the file. The offset counts from the start of the file, whereas offsets found
// inside a slice count from the slice's own start and need this one added.
struct SliceRange {
  std::string arch;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t end() const { return offset + size; }
};

// The slices, and where the fat header with its table ends (0 for a thin file).
std::pair<std::vector<SliceRange>, std::uint64_t> slicesIn(const FileReader& file) {
  if (file.size() < 4) throw m::MalformedMachO("too short for a Mach-O file");
  const auto head = file.read(
      0, static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), m::kHeader64Size)));
  const std::uint32_t littleMagic = m::readLittle32(head, 0);
  // A thin image is treated as one slice that spans the whole file, so the later steps need no
  // special case for it.
  if (littleMagic == m::kMagic64 || littleMagic == m::kMagic32) {
    return {{{m::archName(m::readLittle32(head, 4), m::readLittle32(head, 8)), 0, file.size()}}, 0};
  }
  // The fat header and its table are big-endian, unlike the little-endian images accepted above.
  if (m::readBig32(head, 0) != m::kFatMagic) throw m::MalformedMachO("not a Mach-O file");
  const std::uint32_t count = m::readBig32(head, 4);
  // Bounding the count first keeps the table size computed below small, so neither the
  // multiplication nor the read can grow with a hostile-looking number.
  if (count > kMaxSlices) throw m::MalformedMachO("too many slices");
  const std::size_t tableEnd = m::kFatHeaderSize + count * m::kFatArchSize;
  if (tableEnd > file.size()) throw m::MalformedMachO("a field lies past the end of the data");
  const auto table = file.read(0, tableEnd);
  std::vector<SliceRange> slices;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = m::kFatHeaderSize + i * m::kFatArchSize;
    const std::uint64_t offset = m::readBig32(table, entry + 8);
    const std::uint64_t size = m::readBig32(table, entry + 12);
    // Testing the offset first keeps the subtraction from wrapping. A slice that passes lies
    // wholly inside the file, so its end() can be used without another check.
    if (offset > file.size() || size > file.size() - offset) {
      throw m::MalformedMachO("a field lies past the end of the data");
    }
    slices.push_back(
        {m::archName(m::readBig32(table, entry), m::readBig32(table, entry + 4)), offset, size});
  }
  return {slices, tableEnd};
}

// Scans the range in pieces and stops at the first nonzero byte. An empty range counts as all zero
// and causes no read.
bool allZero(const FileReader& file, std::uint64_t offset, std::uint64_t length) {
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(length, kReadSize)));
  while (length > 0) {
    const auto piece = std::span(buffer).first(
        static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size())));
    file.read(offset, piece);
    if (std::any_of(piece.begin(), piece.end(), [](std::uint8_t b) { return b != 0; })) {
      return false;
    }
    offset += piece.size();
    length -= piece.size();
  }
  return true;
}

// Bytes of the file outside every slice other than the fat header: zero padding between
// slices is all that may be there.
std::optional<std::string> uncoveredBytes(const FileReader& file, std::vector<SliceRange> slices,
                                          std::uint64_t headerEnd) {
  // The table need not list slices in file order, and the walk below needs them ascending. The
  // vector is a copy, so the caller's order stays as it was.
  std::sort(slices.begin(), slices.end(),
            [](const SliceRange& a, const SliceRange& b) { return a.offset < b.offset; });
  std::uint64_t covered = headerEnd;
  for (const auto& slice : slices) {
    // `covered` is the end of everything accounted for so far. With it at 48 and the first slice
    // at 16384, the 16336 bytes between must be zero. A slice starting before it would make that
    // subtraction wrap, so overlap, even with the fat header, is rejected first.
    if (slice.offset < covered) throw m::MalformedMachO("slices overlap");
    if (!allZero(file, covered, slice.offset - covered)) {
      return "invalid signature: the gap before slice " + slice.arch +
             " holds data that no hash covers";
    }
    covered = slice.end();
  }
  // Stricter than the gaps: even zero bytes are refused after the last slice.
  if (file.size() > covered) {
    return "invalid signature: " + std::to_string(file.size() - covered) +
           " bytes follow the last slice, covered by no hash";
  }
  return std::nullopt;
}

// The (offset, size) of the slice's signature, or nothing when it has no LC_CODE_SIGNATURE.
// `commands` holds the slice's header and load commands.
std::optional<std::pair<std::uint64_t, std::uint64_t>> signatureLocation(Bytes commands,
                                                                         std::size_t headerSize,
                                                                         std::uint64_t sliceSize) {
  const std::uint32_t commandCount = m::readLittle32(commands, 16);
  std::size_t at = headerSize;
  for (std::uint32_t i = 0; i < commandCount; ++i) {
    // The command's type and size take 8 bytes, which must be present before either is read. `at`
    // never passes the end, because each accepted command fits in what remains.
    if (at + 8 > commands.size()) throw m::MalformedMachO("load commands run past their size");
    const std::uint32_t command = m::readLittle32(commands, at);
    const std::uint32_t commandSize = m::readLittle32(commands, at + 4);
    // The lower bound also guarantees progress: a command of size 0 would leave `at` where it is
    // and be read again on every turn.
    if (commandSize < 8 || commandSize > commands.size() - at) {
      throw m::MalformedMachO("a load command has a bad size");
    }
    if (command == m::kLoadCodeSignature && commandSize >= m::kLinkeditCommandSize) {
      const std::uint64_t offset = m::readLittle32(commands, at + 8);
      const std::uint64_t size = m::readLittle32(commands, at + 12);
      // Both values are relative to the slice, so they are held against its size and not the
      // file's.
      if (offset > sliceSize || size > sliceSize - offset) {
        throw m::MalformedMachO("the signature lies past the end");
      }
      return std::pair{offset, size};
    }
    at += commandSize;
  }
  return std::nullopt;
}

// The SuperBlob's code directory. Every count, offset and length is checked against the
// blob before it is used, the blob's own length against the space the signature has.
Bytes codeDirectoryIn(Bytes signature) {
  if (m::readBig32(signature, 0) != m::kEmbeddedSignatureMagic) {
    throw m::MalformedMachO("the signature is not an embedded signature");
  }
  const std::uint64_t length = m::readBig32(signature, 4);
  if (length > signature.size()) throw m::MalformedMachO("the signature's length runs past its space");
  if (length < m::kSuperBlobHeaderSize) throw m::MalformedMachO("the signature is too short for its header");
  const Bytes blob = signature.first(static_cast<std::size_t>(length));
  const std::uint64_t count = m::readBig32(blob, 8);
  // Dividing the room left gives the largest count that fits. With a 12-byte header and 8-byte
  // entries, a 100-byte blob has room for (100 - 12) / 8 = 11 entries.
  if (count > (blob.size() - m::kSuperBlobHeaderSize) / m::kBlobIndexSize) {
    throw m::MalformedMachO("the signature's index runs past its length");
  }
  const std::uint64_t indexEnd = m::kSuperBlobHeaderSize + count * m::kBlobIndexSize;
  std::optional<Bytes> found;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t entry = static_cast<std::size_t>(m::kSuperBlobHeaderSize + i * m::kBlobIndexSize);
    const std::uint64_t offset = m::readBig32(blob, entry + 4);
    // Every entry, not only the code directory's: the blobs follow the index, inside the blob.
    if (offset < indexEnd || offset > blob.size() - 8) {
      throw m::MalformedMachO("a blob of the signature lies outside it");
    }
    // `inner` reaches to the end of the whole blob for now; the blob's own length field, checked
    // next, says how much of it belongs to this entry.
    const Bytes inner = blob.subspan(static_cast<std::size_t>(offset));
    const std::uint64_t innerLength = m::readBig32(inner, 4);
    if (innerLength < 8 || innerLength > inner.size()) {
      throw m::MalformedMachO("a blob of the signature runs past its end");
    }
    // This test stands after the bounds checks so that entries of other kinds are still checked
    // for position and length. The first code directory entry is the one used.
    if (m::readBig32(blob, entry) != m::kSlotCodeDirectory || found) continue;
    if (m::readBig32(inner, m::cd::magic) != m::kCodeDirectoryMagic) {
      throw m::MalformedMachO("the code directory has a bad magic number");
    }
    if (innerLength < m::cd::minimumSize) throw m::MalformedMachO("the code directory has a bad length");
    // Cut to its declared length, so later checks against directory.size() keep hash offsets
    // inside the directory and out of neighbouring blobs.
    found = inner.first(static_cast<std::size_t>(innerLength));
  }
  if (!found) throw m::MalformedMachO("the signature holds no code directory");
  return *found;
}

// The number of bytes, from the slice's start, that the page hashes cover. The 64-bit field counts
// only if the version defines it, the directory is long enough to hold it and it is not zero;
// otherwise the 32-bit field applies.
std::uint64_t codeLimitOf(Bytes directory) {
  const std::uint32_t version = m::readBig32(directory, m::cd::version);
  if (version >= m::kCodeDirectoryVersionWithLimit64 &&
      directory.size() >= m::cd::codeLimit64 + 8) {
    const std::uint64_t limit64 = m::readBig64(directory, m::cd::codeLimit64);
    if (limit64 != 0) return limit64;
  }
  return m::readBig32(directory, m::cd::codeLimit);
}

// Giving both end iterators makes a difference in length a mismatch too, not only a difference in
// content.
bool sameHash(const std::vector<std::uint8_t>& actual, Bytes expected) {
  return std::equal(actual.begin(), actual.end(), expected.begin(), expected.end());
}

// The first page of [start, start + limit) whose hash differs from its entry in `hashes`.
std::optional<std::uint64_t> firstMismatchingPage(const FileReader& file, std::uint64_t start,
                                                  std::uint64_t limit, std::uint64_t pageSize,
                                                  m::HashType type, Bytes hashes,
                                                  std::size_t hashSize) {
  // No bounds check here: the caller has already made sure that there is one entry per page and
  // that all entries lie inside the directory.
  const auto expected = [&](std::uint64_t page) {
    return hashes.subspan(static_cast<std::size_t>(page) * hashSize, hashSize);
  };
  std::vector<std::uint8_t> buffer(kReadSize);
  // Reads are rounded down to whole pages so that no page straddles two of them: 4096-byte pages
  // go 256 to a read. A page size of 300000 gives 3 pages, 900000 bytes.
  if (pageSize <= kReadSize) {
    // Several whole pages per read.
    const std::uint64_t perRead = kReadSize / pageSize * pageSize;
    std::uint64_t page = 0;
    for (std::uint64_t from = 0; from < limit; from += perRead) {
      const auto piece = std::span(buffer).first(
          static_cast<std::size_t>(std::min<std::uint64_t>(perRead, limit - from)));
      file.read(start + from, piece);
      // The last page may be short and is hashed at its real length, without padding. For a limit
      // of 10000 and 4096-byte pages the pieces are 4096, 4096 and 1808 bytes.
      for (std::size_t at = 0; at < piece.size(); at += pageSize, ++page) {
        const auto pageBytes =
            piece.subspan(at, std::min<std::size_t>(pageSize, piece.size() - at));
        if (!sameHash(m::digest(type, pageBytes), expected(page))) return page;
      }
    }
    return std::nullopt;
  }
  // Pages larger than one read are fed to the hash in pieces.
  for (std::uint64_t page = 0; page * pageSize < limit; ++page) {
    m::Hasher hasher(type);
    const std::uint64_t pageEnd = std::min(limit, (page + 1) * pageSize);
    for (std::uint64_t from = page * pageSize; from < pageEnd;) {
      const auto piece = std::span(buffer).first(
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), pageEnd - from)));
      file.read(start + from, piece);
      hasher.update(piece);
      from += piece.size();
    }
    if (!sameHash(hasher.finish(), expected(page))) return page;
  }
  return std::nullopt;
}

// Runs the checks on one slice, from its header to its pages. The order matters: sizes are bounded
// before anything is read by them, and the hashing comes last because it depends on the hash type,
// page size and slot count checked before it.
std::optional<std::string> sliceProblem(const FileReader& file, const SliceRange& slice) {
  const std::string where = "slice " + slice.arch;
  const auto header =
      file.read(slice.offset,
                static_cast<std::size_t>(std::min<std::uint64_t>(slice.size, m::kHeader64Size)));
  const std::uint32_t magic = m::readLittle32(header, 0);
  if (magic != m::kMagic64 && magic != m::kMagic32) throw m::MalformedMachO("not a Mach-O image");
  const std::size_t headerSize = magic == m::kMagic64 ? m::kHeader64Size : m::kHeader32Size;
  // Widened to 64 bits before adding, so a huge size field cannot wrap round and pass the checks
  // below.
  const std::uint64_t commandsEnd = headerSize + std::uint64_t{m::readLittle32(header, 20)};
  if (commandsEnd > slice.size) throw m::MalformedMachO("load commands run past the end");
  if (commandsEnd > kMaxLoadCommandsSize)
    throw m::MalformedMachO("the load commands are too large");
  // The header is read again along with the commands, so positions in this buffer equal positions
  // in the slice.
  const auto commands = file.read(slice.offset, static_cast<std::size_t>(commandsEnd));

  const auto location = signatureLocation(commands, headerSize, slice.size);
  if (!location) return "not signed at all (" + where + " has no code signature)";
  const auto [signatureOffset, signatureSize] = *location;
  // The signature has to end exactly where the slice does. signatureLocation has already kept it
  // inside the slice, so the subtraction for the message cannot wrap.
  if (signatureOffset + signatureSize != slice.size) {
    return "invalid signature: " + std::to_string(slice.size - signatureOffset - signatureSize) +
           " bytes follow the signature of " + where + ", covered by no hash";
  }
  if (signatureSize > kMaxSignatureSize) throw m::MalformedMachO("the signature is too large");
  const auto signature =
      file.read(slice.offset + signatureOffset, static_cast<std::size_t>(signatureSize));
  const Bytes directory = codeDirectoryIn(signature);
  // codeDirectoryIn has checked this same length against the space available, so the iterator
  // below stays within the buffer. Zero padding after the blob is accepted.
  const std::size_t blobLength = m::readBig32(signature, 4);
  if (blobLength < signature.size() &&
      std::any_of(signature.begin() + static_cast<std::ptrdiff_t>(blobLength), signature.end(),
                  [](std::uint8_t b) { return b != 0; })) {
    return "invalid signature: the space after the signature of " + where +
           " holds data that no hash covers";
  }

  const std::uint8_t hashType = directory[m::cd::hashType];
  const std::size_t hashSize = directory[m::cd::hashSize];
  // A digest size of 0 marks a type the digest code does not know. It is ruled out here, before
  // the value is cast to HashType for hashing.
  if (m::digestSize(hashType) == 0) {
    return "unreadable: " + where + " uses unknown hash type " + std::to_string(hashType);
  }
  if (hashSize != m::digestSize(hashType)) {
    throw m::MalformedMachO("the hash size does not fit the hash type");
  }
  const std::uint64_t limit = codeLimitOf(directory);
  // The hashed range must stop exactly where the signature starts. Together with the signature
  // ending the slice, this leaves no stretch between the two unaccounted for.
  if (limit != signatureOffset) {
    return "invalid signature: the code limit of " + where + " (" + std::to_string(limit) +
           ") does not reach its signature (" + std::to_string(signatureOffset) + ")";
  }
  const std::uint8_t pageShift = directory[m::cd::pageSize];
  // The field is a power of two: 12 means 4096 bytes. Zero means one page for the whole range, and
  // the minimum of 1 avoids dividing by zero when the limit is 0, which then gives 0 pages.
  if (pageShift >= 32) throw m::MalformedMachO("the page size is out of range");
  const std::uint64_t pageSize =
      pageShift == 0 ? std::max<std::uint64_t>(limit, 1) : std::uint64_t{1} << pageShift;
  // Rounds up so that a partial last page counts: 10000 bytes in 4096-byte pages give 14095 / 4096
  // = 3.
  const std::uint64_t pages = (limit + pageSize - 1) / pageSize;
  const std::uint64_t slots = m::readBig32(directory, m::cd::nCodeSlots);
  if (slots != pages) {
    return "invalid signature: " + where + " has " + std::to_string(slots) + " page hashes for " +
           std::to_string(pages) + " pages";
  }
  const std::uint64_t hashOffset = m::readBig32(directory, m::cd::hashOffset);
  const std::uint64_t specialSlots = m::readBig32(directory, m::cd::nSpecialSlots);
  // The slot count has 32 bits and the hash size 8, so their product fits easily in 64 bits.
  if (hashOffset > directory.size() || slots * hashSize > directory.size() - hashOffset) {
    throw m::MalformedMachO("the page hashes lie past the code directory");
  }
  // The special slots' hashes come just before the page hashes, after the header.
  if (hashOffset < m::cd::minimumSize || specialSlots * hashSize > hashOffset - m::cd::minimumSize) {
    throw m::MalformedMachO("the special hashes lie outside the code directory");
  }
  if (const auto page = firstMismatchingPage(file, slice.offset, limit, pageSize,
                                             static_cast<m::HashType>(hashType),
                                             directory.subspan(static_cast<std::size_t>(hashOffset)),
                                             hashSize)) {
    return "hash mismatch in " + where + ", page " + std::to_string(*page);
  }
  return std::nullopt;
}

}  // namespace

// Fills all of `into` or throws; a partial result is never returned as success. The range test
// subtracts because adding offset and length could wrap.
void FileReader::read(std::uint64_t offset, std::span<std::uint8_t> into) const {
  if (offset > size_ || into.size() > size_ - offset) {
    throw m::MalformedMachO("a field lies past the end of the data");
  }
  std::size_t done = 0;
  while (done < into.size()) {
    // pread may deliver fewer bytes than asked, hence the loop. It takes its position as an
    // argument and leaves the descriptor's own offset alone.
    const ssize_t n =
        ::pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      // Reached when the file turns out shorter than size_, although the range passed the check
      // above.
      throw m::MalformedMachO("the file ended early");
    } else if (errno != EINTR) {
      // An interrupted call is simply retried. Other errors leave as system_error, which
      // signatureProblem does not catch, so an I/O failure reaches its caller as an exception and
      // not as a verdict on the file.
      throw std::system_error(errno, std::generic_category(), "read");
    }
  }
}

// The buffer is allocated before the range is checked, so callers bound the length first.
std::vector<std::uint8_t> FileReader::read(std::uint64_t offset, std::size_t length) const {
  std::vector<std::uint8_t> bytes(length);
  read(offset, bytes);
  return bytes;
}

// Returns the first problem found, or nothing if every check passed. The layout of the whole file
// is judged before any single slice.
std::optional<std::string> signatureProblem(const FileReader& executable) {
  std::vector<SliceRange> slices;
  try {
    auto [found, headerEnd] = slicesIn(executable);
    slices = std::move(found);
    if (auto problem = uncoveredBytes(executable, slices, headerEnd)) return problem;
  } catch (const m::MalformedMachO& e) {
    return std::string("unreadable: ") + e.what();
  }
  for (const auto& slice : slices) {
    // Caught per slice so that the message can name the architecture that could not be read.
    try {
      if (auto problem = sliceProblem(executable, slice)) return problem;
    } catch (const m::MalformedMachO& e) {
      return "unreadable: slice " + slice.arch + ": " + e.what();
    }
  }
  return std::nullopt;
}

}  // namespace velmora::codesign
