// Property lists the parser must never see: nested past what its recursion survives, shared
// objects it would copy without end, binary structures pointing outside themselves. All are
// refused before parsing; ordinary lists of every object type still read.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/PropertyList.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

void put(std::string& out, std::uint64_t value, std::size_t size) {
  for (std::size_t i = size; i-- > 0;) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// A binary property list whose object i is an array holding the references arrays[i], with
// references and offsets of four bytes; `damage` may change the bytes before the trailer is
// final (it gets the list and where the offset table starts).
std::string binaryArrays(const std::vector<std::vector<std::uint64_t>>& arrays,
                         const std::function<void(std::string&, std::size_t)>& damage = {}) {
  std::string plist = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (const auto& references : arrays) {
    offsets.push_back(plist.size());
    if (references.size() < 15) {
      plist.push_back(static_cast<char>(0xA0 | references.size()));
    } else {
      plist.push_back(static_cast<char>(0xAF));
      plist.push_back(static_cast<char>(0x12));  // a four-byte integer follows
      put(plist, references.size(), 4);
    }
    for (const std::uint64_t reference : references) put(plist, reference, 4);
  }
  const std::size_t table = plist.size();
  for (const std::uint64_t offset : offsets) put(plist, offset, 4);
  plist.append(6, '\0');
  plist.push_back(4);  // offset size
  plist.push_back(4);  // reference size
  put(plist, arrays.size(), 8);
  put(plist, 0, 8);  // the top object
  put(plist, table, 8);
  if (damage) damage(plist, table);
  return plist;
}

// Arrays nested `levels` deep, each holding `copies` references to the next.
std::string nestedArrays(std::size_t levels, std::size_t copies = 1) {
  std::vector<std::vector<std::uint64_t>> arrays(levels);
  for (std::size_t level = 0; level + 1 < levels; ++level) arrays[level].assign(copies, level + 1);
  return binaryArrays(arrays);
}

std::string xmlArrays(std::size_t levels) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  for (std::size_t i = 0; i < levels; ++i) xml += "<array>";
  for (std::size_t i = 0; i < levels; ++i) xml += "</array>";
  return xml + "</plist>\n";
}

// Where a damage writes: a fixed place, an entry of the offset table, a field of the trailer.
using Place = std::function<std::size_t(const std::string& plist, std::size_t table)>;
Place fixed(std::size_t at) {
  return [at](const std::string&, std::size_t) { return at; };
}
Place offsetEntry(std::size_t object) {
  return [object](const std::string&, std::size_t table) { return table + 4 * object; };
}
Place trailerField(std::size_t offset) {
  return [offset](const std::string& plist, std::size_t) { return plist.size() - 32 + offset; };
}

// Writes four bytes (big-endian) at the place.
std::function<void(std::string&, std::size_t)> overwrite(Place at, std::uint32_t value) {
  return [at, value](std::string& plist, std::size_t table) {
    std::string bytes;
    put(bytes, value, 4);
    plist.replace(at(plist, table), 4, bytes);
  };
}

// Sets one byte at the place.
std::function<void(std::string&, std::size_t)> setByte(Place at, std::uint8_t value) {
  return [at, value](std::string& plist, std::size_t table) {
    plist[at(plist, table)] = static_cast<char>(value);
  };
}

class PropertyList : public ::testing::Test {
 protected:
  testing::TempDir root;
  fs::path file = root / "Info.plist";

  void write(const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

  // Why reading it was refused; empty when it was read.
  std::string refusal(const std::string& bytes) {
    write(bytes);
    try {
      readPropertyListText(file, "CFBundleExecutable");
      return {};
    } catch (const PropertyListError& error) {
      return error.what();
    }
  }

  std::string refused(const std::string& reason) const {
    return "not a property list: " + file.string() + ": " + reason;
  }
};

const std::string kTooDeep = "nested deeper than 512 levels";

TEST_F(PropertyList, RefusesBinaryNestingPast512LevelsBeforeParsing) {
  EXPECT_EQ(refusal(nestedArrays(512)), "");
  for (const std::size_t levels : {std::size_t{513}, std::size_t{110000}}) {
    const std::string bytes = nestedArrays(levels);
    EXPECT_LT(bytes.size(), kMaxPropertyListBytes);
    EXPECT_EQ(refusal(bytes), refused(kTooDeep)) << levels;
  }
  // A list that contains itself is deeper than any limit.
  EXPECT_EQ(refusal(binaryArrays({{0}})), refused(kTooDeep));
}

// The parser frees what it built by recursion, once per level.
TEST_F(PropertyList, RefusesXmlNestingPast512Levels) {
  EXPECT_EQ(refusal(xmlArrays(512)), "");
  for (const std::size_t levels : {std::size_t{513}, std::size_t{65000}}) {
    EXPECT_EQ(refusal(xmlArrays(levels)), refused(kTooDeep)) << levels;
  }
  // Markup inside comments, CDATA sections, quotes and a declaration's subset is no element.
  std::string many;
  for (int i = 0; i < 600; ++i) many += "<array>";
  for (const std::string& hidden :
       {"<!-- " + many + " -->", "<![CDATA[" + many + "]]>",
        "<!DOCTYPE plist [ <!ENTITY x \"" + many + "\"> ]>", "<?note " + many + " ?>",
        "<plist version=\"" + many + "\"/>"}) {
    const std::string xml = "<?xml version=\"1.0\"?>" + hidden + "<plist><dict/></plist>";
    EXPECT_EQ(propertyListRefusal(xml), std::nullopt) << hidden;
  }
  EXPECT_EQ(propertyListRefusal("<plist><!-- " + many),
            "malformed XML property list: a comment, CDATA section or instruction never ends");
  EXPECT_EQ(propertyListRefusal("<plist version=\"1.0"), "malformed XML property list: a tag never ends");
}

// Each use of a shared object becomes a copy in the parser: 2^40 of them here, from 40
// objects.
TEST_F(PropertyList, CountsSharedObjectsAsOftenAsTheyAreUsed) {
  EXPECT_EQ(refusal(nestedArrays(40, 2)), refused("more than 100000 objects"));
  EXPECT_EQ(refusal(nestedArrays(15, 2)), "");  // 32767 uses
}

TEST_F(PropertyList, RefusesBinaryStructuresPointingOutsideThemselves) {
  // Object 0 (at 8) is an array holding a reference (at 9) to object 1, an empty array.
  const std::vector<std::vector<std::uint64_t>> two{{1}, {}};
  const struct {
    std::string name;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"a reference past the last object", binaryArrays(two, overwrite(fixed(9), 2)),
       "an object reference points past the last object"},
      {"an offset past the objects", binaryArrays(two, overwrite(offsetEntry(1), 0x7FFFFFFF)),
       "an object lies outside the object area"},
      {"an offset into the magic", binaryArrays(two, overwrite(offsetEntry(0), 2)),
       "an object lies outside the object area"},
      {"a count past the objects", binaryArrays(two, setByte(fixed(8), 0xAE)),
       "an object runs past the object area"},
      {"an offset table past the end", binaryArrays(two, overwrite(trailerField(28), 0xFFFFFFF0)),
       "the offset table lies outside the file"},
      {"more objects than the table holds", binaryArrays(two, overwrite(trailerField(12), 1000)),
       "the offset table lies outside the file"},
      {"a top object past the last", binaryArrays(two, overwrite(trailerField(20), 2)),
       "the top object is not in the list"},
      {"references of no bytes", binaryArrays(two, setByte(trailerField(7), 0)),
       "the trailer gives impossible integer sizes"},
      {"an unknown marker", binaryArrays(two, setByte(fixed(8), 0xF0)), "an object of unknown type"},
      {"no trailer", "bplist00", "too short for its trailer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.bytes), refused("malformed binary property list: " + c.reason)) << c.name;
  }
  EXPECT_EQ(refusal("{\"CFBundleExecutable\": \"Velmora\"}"),
            refused("neither an XML nor a binary property list"));
}

// Every kind of object the parser knows passes the check, as the library writes it.
TEST_F(PropertyList, ReadsOrdinaryListsOfEveryObjectType) {
  const std::unique_ptr<void, decltype(&plist_free)> dict(plist_new_dict(), &plist_free);
  plist_t inner = plist_new_dict();
  plist_dict_set_item(inner, "flag", plist_new_bool(1));
  plist_dict_set_item(inner, "empty", plist_new_string(""));
  plist_t list = plist_new_array();
  for (int i = 0; i < 40; ++i) plist_array_append_item(list, plist_new_string(std::to_string(i).c_str()));
  plist_array_append_item(list, inner);
  plist_dict_set_item(dict.get(), "CFBundleExecutable", plist_new_string("Velmora Dësktop"));
  plist_dict_set_item(dict.get(), "Number", plist_new_uint(1ULL << 40));
  plist_dict_set_item(dict.get(), "Real", plist_new_real(2.5));
  plist_dict_set_item(dict.get(), "Date", plist_new_date(700000000, 0));
  plist_dict_set_item(dict.get(), "Data", plist_new_data("\x01\x02\x03", 3));
  plist_dict_set_item(dict.get(), "Identifier", plist_new_uid(7));
  plist_dict_set_item(dict.get(), "Long", plist_new_string(std::string(300, 'x').c_str()));
  plist_dict_set_item(dict.get(), "List", list);
  for (const bool binary : {true, false}) {
    char* data = nullptr;
    std::uint32_t length = 0;
    if (binary) {
      plist_to_bin(dict.get(), &data, &length);
    } else {
      plist_to_xml(dict.get(), &data, &length);
    }
    const std::string bytes(data, length);
    if (binary) {
      plist_to_bin_free(data);
    } else {
      plist_to_xml_free(data);
    }
    EXPECT_EQ(propertyListRefusal(bytes), std::nullopt) << binary;
    write(bytes);
    EXPECT_EQ(readPropertyListText(file, "CFBundleExecutable"), "Velmora Dësktop") << binary;
  }
}

}  // namespace
}  // namespace velmora
