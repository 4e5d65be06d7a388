// Located variables (START AT %IX0.0 : BOOL): the form of a location, the types each size holds,
// and the rule by which two locations overlap (docs/st.md, "Located variables").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "translator/diagnostics.h"
#include "translator/model.h"

namespace stc {

// %, the area (I input, Q output, M memory), the size (X bit, B byte, W word, D double word,
// L long word) and the number: BYTE.BIT for a bit (%IX0.3), otherwise the element counted in
// units of its own size (%MW10, %MD4).
struct Location {
  char area = 'I';
  char size = 'X';
  uint64_t number = 0;  // of a bit, its byte
  int bit = 0;          // of a bit, 0 to 7
};

// Reads a location as the lexer gives it (upper case; a bit may leave out its X, %I0.3); false
// with what is wrong. `location` may be null.
bool read_location(const std::string& text, Location* location, std::string* problem);

// The location with its size always written: %IX0.3, %MD4.
std::string location_text(const Location& location);

// A variable's location as the variable list gives it (location_text); empty for none.
std::string listed_location(const std::string& as_declared);

// A located variable of the application: its name in the variable list and its declaration.
struct Located {
  std::string name;
  Location location;
  Loc loc;  // of the location in the source
};

// The located variables of a POU's instance, named after `prefix` ("" for the program).
std::vector<Located> located_variables(const PouInfo& pou, const std::string& prefix);

// Reports each variable whose location is the same as or overlaps one declared before it, at the
// later one, naming the earlier.
void refuse_overlaps(const std::vector<Located>& variables, Diagnostics& diagnostics);

// A record that runs: a program instance, or the globals of the configuration or its resource,
// with the prefix of its variables' names.
struct LocatedRecord {
  const PouInfo* pou = nullptr;
  std::string prefix;
  bool globals = false;
};

// Checks the located variables of every POU and of the globals (in a PROGRAM's VAR or a
// VAR_GLOBAL, of a type that fits the size, a warning where the code writes an input, also
// through a VAR_EXTERNAL) and, among the records that run, that no two variables take the same or
// overlapping locations.
void check_locations(const Model& model, const std::vector<LocatedRecord>& running,
                     Diagnostics& diagnostics);

}  // namespace stc
