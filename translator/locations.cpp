#include "translator/locations.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <tuple>

#include "translator/lowering.h"

namespace stc {
namespace {

// What each size holds: its width in bytes (a bit: 0) and the types that fit it.
struct SizeRow {
  char size;
  const char* what;
  int bytes;
  std::vector<Base> types;
};

const std::vector<SizeRow>& size_rows() {
  static const std::vector<SizeRow> rows = {
      {'X', "a bit", 0, {Base::kBool}},
      {'B', "a byte", 1, {Base::kByte, Base::kSint, Base::kUsint}},
      {'W', "a word", 2, {Base::kWord, Base::kInt, Base::kUint}},
      {'D', "a double word", 4, {Base::kDword, Base::kDint, Base::kUdint, Base::kReal}},
      {'L', "a long word", 8, {Base::kLword, Base::kLint, Base::kUlint, Base::kLreal}},
  };
  return rows;
}

const SizeRow* size_row(char size) {
  for (const SizeRow& row : size_rows()) {
    if (row.size == size) return &row;
  }
  return nullptr;
}

// The numbers after the size, split at the dots; false with what is wrong.
bool read_numbers(const std::string& text, std::vector<uint64_t>* numbers, std::string* problem) {
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    std::string part = text.substr(start, dot == std::string::npos ? dot : dot - start);
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c)) != 0;
        })) {
      *problem = part.empty() ? "expected a number" : "'" + part + "' is not a number";
      return false;
    }
    size_t digits = part.size() - std::min(part.find_first_not_of('0'), part.size());
    if (digits > 10 || std::stoull(part) > 0xFFFFFFFFull) {
      *problem = part + " is too large (at most 4294967295)";
      return false;
    }
    numbers->push_back(std::stoull(part));
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// Where a location lies, in bits. Inputs and outputs keep their bits (%IX, %QX) in a space of
// their own, apart from their bytes and words, as Modbus keeps discrete inputs and coils apart
// from registers; memory (%M) is one store of bytes, in which %MX3.1 is bit 1 of %MB3. In the
// bytes of an area each size counts in its own units: %MW n is bytes 2n and 2n+1, %MD n is
// bytes 4n to 4n+3, so %MD4 covers %MW8 and %MW9.
struct Span {
  char area;
  bool bit_table;
  uint64_t start, end;
};

uint64_t bits_of(char size) {
  int bytes = size_row(size)->bytes;
  return bytes == 0 ? 1 : 8 * static_cast<uint64_t>(bytes);
}

Span span_of(const Location& l) {
  uint64_t start = l.size == 'X' ? l.number * 8 + l.bit : l.number * bits_of(l.size);
  return {l.area, l.size == 'X' && l.area != 'M', start, start + bits_of(l.size)};
}

// The location of the given size that starts at a bit of the area.
Location location_at(char area, char size, uint64_t bit) {
  Location l;
  l.area = area;
  l.size = size;
  l.number = size == 'X' ? bit / 8 : bit / bits_of(size);
  l.bit = size == 'X' ? static_cast<int>(bit % 8) : 0;
  return l;
}

// "%MD4 covers %MW8 and %MW9": the elements of the smaller size that the larger one covers.
std::string covering(const Location& larger, const Location& smaller) {
  Span s = span_of(larger);
  uint64_t unit = bits_of(smaller.size);
  Location first = location_at(larger.area, smaller.size, s.start);
  Location last = location_at(larger.area, smaller.size, s.end - unit);
  return location_text(larger) + " covers " + location_text(first) +
         (s.end - s.start == 2 * unit ? " and " : " to ") + location_text(last);
}

std::string overlap_message(const Located& later, const Located& earlier) {
  const std::string here = location_text(later.location);
  const std::string there = location_text(earlier.location);
  if (here == there) return "location " + here + " is taken already by '" + earlier.name + "'";
  bool later_larger = size_row(later.location.size)->bytes > size_row(earlier.location.size)->bytes;
  return "location " + here + " overlaps " + there + " of '" + earlier.name + "' (" +
         (later_larger ? covering(later.location, earlier.location)
                       : covering(earlier.location, later.location)) +
         ")";
}

// Why the variable v of pou cannot take its location l; empty when it can.
std::string refusal(const PouInfo& pou, const VarInfo& v, const Location& l) {
  if (pou.kind != PouKind::kProgram) {
    return std::string("a located variable belongs in a PROGRAM, not in a ") +
           (pou.kind == PouKind::kFunction ? "FUNCTION" : "FUNCTION_BLOCK") +
           "; connect the block to a located variable of the program";
  }
  if (v.section != Section::kVar)
    return std::string("a location is given in VAR, not in ") + section_word(v.section);
  if (v.constant) return "a CONSTANT has no cell and takes no location";
  const SizeRow& row = *size_row(l.size);
  if (std::find(row.types.begin(), row.types.end(), v.type.base) != row.types.end()) return "";
  std::string fitting;
  for (size_t i = 0; i < row.types.size(); ++i) {
    fitting += (i == 0                      ? ""
                : i + 1 == row.types.size() ? " or "
                                            : ", ") +
               type_name(type_of(row.types[i]));
  }
  return location_text(l) + " is " + row.what + " and holds " + fitting + ", not " +
         (v.type.base == Base::kInstance ? "a function block instance" : type_name(v.type));
}

}  // namespace

bool read_location(const std::string& text, Location* location, std::string* problem) {
  Location l;
  if (text.size() < 2 || text[0] != '%' || std::string("IQM").find(text[1]) == std::string::npos) {
    *problem = "a location starts with %I (input), %Q (output) or %M (memory)";
    return false;
  }
  l.area = text[1];
  size_t at = 2;
  if (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at]))) {
    if (!size_row(text[at])) {
      *problem = std::string("the size is X, B, W, D or L, not '") + text[at] + "'";
      return false;
    }
    l.size = text[at++];
  }
  std::vector<uint64_t> numbers;
  if (!read_numbers(text.substr(at), &numbers, problem)) return false;
  const std::string kind = text.substr(0, 2) + l.size;
  if (l.size == 'X' && numbers.size() != 2) {
    *problem = "a bit is BYTE.BIT, such as " + kind + "0.3";
    return false;
  }
  if (l.size != 'X' && numbers.size() != 1) {
    *problem = "a " + kind + " location is one number, such as " + kind + "2";
    return false;
  }
  l.number = numbers[0];
  if (l.size == 'X' && numbers[1] > 7) {
    *problem = "bit " + std::to_string(numbers[1]) + " is beyond 7 (a byte has bits 0 to 7)";
    return false;
  }
  l.bit = l.size == 'X' ? static_cast<int>(numbers[1]) : 0;
  if (location) *location = l;
  return true;
}

std::string location_text(const Location& l) {
  std::string text = std::string("%") + l.area + l.size + std::to_string(l.number);
  if (l.size == 'X') text += "." + std::to_string(l.bit);
  return text;
}

std::string listed_location(const std::string& as_declared) {
  Location l;
  std::string problem;
  return !as_declared.empty() && read_location(as_declared, &l, &problem) ? location_text(l) : "";
}

std::vector<Located> located_variables(const PouInfo& pou, const std::string& prefix) {
  std::vector<Located> found;
  for (const VarInfo& v : pou.vars) {
    Location l;
    std::string problem;
    if (!v.location.empty() && read_location(v.location, &l, &problem) &&
        refusal(pou, v, l).empty())
      found.push_back({prefix + v.name, l, v.location_loc});
  }
  return found;
}

void refuse_overlaps(const std::vector<Located>& variables, Diagnostics& d) {
  // The locations taken so far, none overlapping another, by area, space and start.
  std::map<std::tuple<char, bool, uint64_t>, std::pair<uint64_t, size_t>> taken;
  for (size_t i = 0; i < variables.size(); ++i) {
    Span s = span_of(variables[i].location);
    size_t earliest = variables.size();
    auto it = taken.lower_bound({s.area, s.bit_table, s.start});
    if (it != taken.begin()) {
      auto before = std::prev(it);
      if (std::get<0>(before->first) == s.area && std::get<1>(before->first) == s.bit_table &&
          before->second.first > s.start)
        earliest = before->second.second;
    }
    for (; it != taken.end() && std::get<0>(it->first) == s.area &&
           std::get<1>(it->first) == s.bit_table && std::get<2>(it->first) < s.end;
         ++it) {
      earliest = std::min(earliest, it->second.second);
    }
    if (earliest == variables.size()) {
      taken[{s.area, s.bit_table, s.start}] = {s.end, i};
      continue;
    }
    const Located& first = variables[earliest];
    d.error(variables[i].loc, overlap_message(variables[i], first));
    d.note(first.loc,
           "'" + first.name + "' is declared at " + location_text(first.location) + " here");
  }
}

void check_locations(const Model& model, const std::vector<LocatedRecord>& running,
                     Diagnostics& d) {
  auto check = [&](const PouInfo& pou) {
    for (const VarInfo& v : pou.vars) {
      Location l;
      std::string problem;  // a malformed location is reported by the parser
      if (v.location.empty() || !read_location(v.location, &l, &problem)) continue;
      // A VAR_EXTERNAL carries its global's location, which is checked at the global.
      std::string refused = v.section == Section::kExternal ? "" : refusal(pou, v, l);
      if (!refused.empty()) {
        d.error(v.location_loc, refused);
        continue;
      }
      auto write = pou.writes.find(v.name);
      if (l.area != 'I' || write == pou.writes.end()) continue;
      d.warning(write->second, "the program writes '" + v.name + "', located at the input " +
                                   location_text(l) + "; inputs come from outside the program");
      d.note(v.location_loc, "'" + v.name + "' is declared at " + location_text(l) + " here");
    }
  };
  for (const auto& pou : model.pous) check(*pou);
  std::vector<Located> taking;
  for (const LocatedRecord& r : running) {
    if (r.globals) check(*r.pou);
    std::vector<Located> found = located_variables(*r.pou, r.prefix);
    taking.insert(taking.end(), found.begin(), found.end());
  }
  refuse_overlaps(taking, d);
}

}  // namespace stc
