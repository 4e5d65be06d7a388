// The interface description beside each library (<library>.interface.json, made by the build from
// orlinta/interface.h) read back and compared, entry by entry and in order, with the header's own
// X-macro lists as this compiler expands them: a dropped, added, reordered or mis-written entry
// fails. In the Windows test programs it reads the descriptions beside the DLLs.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "orlinta/interface.h"

namespace {

// The JSON the description uses: objects (members kept in file order), arrays, strings without
// escapes and integers. Anything else is an error, as it would be in the description.
struct Json {
  // Tells which of the fields below holds the value; the others keep their defaults. A value of
  // the wrong kind therefore still reads as 0 or as empty text, so callers check the kind as well.
  enum Kind { kNumber, kString, kArray, kObject } kind = kNumber;
  long long number = 0;
  std::string text;
  std::vector<Json> items;
  // A list of pairs rather than a map, so that file order and repeated keys survive for the
  // comparison.
  std::vector<std::pair<std::string, Json>> members;
};

// A recursive descent reader with one cursor, at_. Each read leaves the cursor just past what it
// consumed, and the first error throws, so there is no partial result. A reader serves for one
// document, since the cursor is never reset.
class JsonReader {
 public:
  explicit JsonReader(std::string text) : text_(std::move(text)) {}

  // Trailing white space is accepted, anything else is not: "{} x" fails at offset 3.
  Json document() {
    Json value = read_value();
    skip_space();
    if (at_ < text_.size()) fail("text after the document");
    return value;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error(what + " at offset " + std::to_string(at_));
  }
  void skip_space() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }
  // Moves past c only when it is the next character after white space, so a caller can try one
  // character and then another. The white space stays skipped even on a mismatch.
  bool take(char c) {
    skip_space();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!take(c)) fail(std::string("expected '") + c + "'");
  }
  // Only the space before the opening quote is skipped; inside the quotes every character belongs
  // to the string.
  std::string read_string() {
    expect('"');
    std::string out;
    while (at_ < text_.size() && text_[at_] != '"') {
      // With escapes refused, the next quote is always the closing one.
      if (text_[at_] == '\\') fail("escape in a string");
      out += text_[at_++];
    }
    if (at_ == text_.size()) fail("unterminated string");
    ++at_;
    return out;
  }
  Json read_value() {
    skip_space();
    Json value;
    if (at_ == text_.size()) fail("end of text");
    char c = text_[at_];
    if (c == '{') {
      value.kind = Json::kObject;
      ++at_;
      // The empty object is settled here because the loop demands a member on every round. That
      // also rejects a trailing comma: {"a":1,} goes round again and fails at offset 7, where a
      // quote is expected.
      if (take('}')) return value;
      do {
        skip_space();
        std::string key = read_string();
        expect(':');
        value.members.emplace_back(key, read_value());
      } while (take(','));
      expect('}');
    } else if (c == '[') {
      value.kind = Json::kArray;
      ++at_;
      if (take(']')) return value;
      do value.items.push_back(read_value());
      while (take(','));
      expect(']');
    } else if (c == '"') {
      value.kind = Json::kString;
      value.text = read_string();
    } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
      // Steps over the sign or first digit, so the loop needs to accept digits only. A lone minus
      // sign or a value too large for long long makes std::stoll throw, which the test reports
      // like any other read error.
      size_t start = at_++;
      while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) ++at_;
      // Without this check 1.5 would be read as 1 and the complaint would be about a missing
      // separator.
      if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) {
        fail("a number that is not an integer");
      }
      value.number = std::stoll(text_.substr(start, at_ - start));
    } else {
      fail(std::string("unexpected '") + c + "'");
    }
    return value;
  }

  std::string text_;
  size_t at_ = 0;
};

// Keeps order and repeats, so one comparison with an expected list finds missing, extra and
// reordered keys.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& member : object.members) keys.push_back(member.first);
  return keys;
}

// Returns a reference into the object, which must outlive it.
const Json& member(const Json& object, const std::string& key) {
  for (const auto& m : object.members) {
    if (m.first == key) return m.second;
  }
  throw std::runtime_error("no member " + key);
}

using Named = std::vector<std::pair<std::string, long long>>;

// An object of name: number members, or an array of objects with NAME_KEY and VALUE_KEY, as a list.
Named named_numbers(const Json& json, const char* name_key = nullptr,
                    const char* value_key = nullptr) {
  Named out;
  if (json.kind == Json::kObject) {
    for (const auto& [name, value] : json.members) {
      // Does not stop the loop: the entry is still added, so the later list comparison shows the
      // whole list.
      EXPECT_EQ(value.kind, Json::kNumber) << name;
      out.emplace_back(name, value.number);
    }
    return out;
  }
  EXPECT_EQ(json.kind, Json::kArray);
  for (const Json& item : json.items) {
    EXPECT_EQ(keys_of(item), (std::vector<std::string>{name_key, value_key}));
    out.emplace_back(member(item, name_key).text, member(item, value_key).number);
  }
  return out;
}

// An entry (A, 3) becomes {"A", 3}, with a comma after it; the comma left after the last entry is
// allowed in a braced list.
#define ORL_NAMED(name, value) {#name, value},
const Named kTypeClasses = {ORL_TYPE_CLASSES(ORL_NAMED)};
const Named kConstants = {ORL_CONSTANTS(ORL_NAMED)};
const Named kRegistrationResults = {ORL_REGISTRATION_RESULTS(ORL_NAMED)};
#undef ORL_NAMED

using BaseRow = std::tuple<long long, std::string, long long>;

// The column order code, name, size must match the rows the test builds from the file.
std::vector<BaseRow> header_base_types() {
  std::vector<BaseRow> rows;
  for (const auto& base : orlinta::kBaseTypes) rows.emplace_back(base.code, base.name, base.size);
  return rows;
}

std::string description_path(const std::string& library) {
  return std::string(ORLINTA_LIBRARY_DIR) + "/" + library + ".interface.json";
}

class InterfaceDescription : public ::testing::TestWithParam<const char*> {};

TEST_P(InterfaceDescription, BesideTheLibraryMatchesTheHeader) {
  std::ifstream file(description_path(GetParam()));
  // Stops here, or a missing file would show up as a read error at the end of an empty text.
  ASSERT_TRUE(file) << "no description " << description_path(GetParam());
  std::stringstream text;
  text << file.rdbuf();
  try {
    Json description = JsonReader(text.str()).document();
    ASSERT_EQ(description.kind, Json::kObject);
    EXPECT_EQ(keys_of(description),
              (std::vector<std::string>{"base_types", "type_classes", "constants",
                                        "registration_results"}));

    std::vector<BaseRow> base_types;
    const Json& bases = member(description, "base_types");
    // A value of another kind has no items and would look like an empty list.
    ASSERT_EQ(bases.kind, Json::kArray);
    for (const Json& item : bases.items) {
      EXPECT_EQ(keys_of(item), (std::vector<std::string>{"code", "name", "size"}));
      base_types.emplace_back(member(item, "code").number, member(item, "name").text,
                              member(item, "size").number);
    }
    EXPECT_EQ(base_types, header_base_types());
    EXPECT_EQ(named_numbers(member(description, "type_classes"), "name", "first_code"),
              kTypeClasses);
    EXPECT_EQ(named_numbers(member(description, "constants")), kConstants);
    EXPECT_EQ(named_numbers(member(description, "registration_results")), kRegistrationResults);
  } catch (const std::exception& error) {
    FAIL() << description_path(GetParam()) << ": " << error.what();
  }
}

// The deliverables, their Structured Text twins and the test application the Python host uses.
INSTANTIATE_TEST_SUITE_P(Libraries, InterfaceDescription,
                         ::testing::Values("toggleplc", "passplc", "toggleplc_st", "passplc_st",
                                           "pythonplc"));

}  // namespace
