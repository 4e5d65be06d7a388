// Arrays and structures in expressions and statements: elements by their indices, fields by
// their names, and calls of the block instances an array holds.
#include "orlinta/interface.h"
#include "translator/lowering.h"

namespace stc {

namespace {
// An element or field of an aggregate: its kind follows its type, its writability the whole's.
Access part_of(const Access& whole, const Type& type, const std::string& code,
               const std::string& read_code) {
  // The slot and array code of a computed element are not carried over to its parts; resolve_index
  // sets them afterwards on the element it returns.
  Access a;
  a.var = whole.var;
  a.type = type;
  a.code = code;
  a.read_code = read_code;
  a.writable = whole.writable;
  a.read_only_reason = whole.read_only_reason;
  if (is_aggregate(type))
    a.kind = Access::kAggregate;
  else if (type.base == Base::kInstance)
    a.kind = Access::kInstance;
  else
    a.kind = Access::kCell;
  return a;
}

// The code to read through. An empty read_code means that reading and writing use the same code.
std::string read_form(const Access& a) { return a.read_code.empty() ? a.code : a.read_code; }
}  // namespace

// The storage of an array or structure variable, wherever the POU keeps it.
Access Lowering::aggregate_of_var(const VarInfo& v) {
  Access a;
  a.var = &v;
  a.type = v.type;
  a.kind = Access::kAggregate;
  // Consulted only for functions, where both sections are pointer parameters. In a block's record
  // an output is held directly, and only an in-out is reached through a pointer.
  bool by_pointer = v.section == Section::kOutput || v.section == Section::kInOut;
  if (v.section == Section::kExternal) {  // the global's own storage, wherever it is used
    a.code = v.cpp;
    a.writable = !v.read_only && !v.constant;
    if (v.read_only) a.read_only_reason = "'" + v.name + "' is declared VAR_EXTERNAL CONSTANT";
  } else if (pou_.kind == PouKind::kFunction)
    a.code = by_pointer ? "(*" + v.cpp + ")" : v.cpp;
  else if (v.section == Section::kTemp)
    a.code = v.cpp;
  else
    a.code = v.section == Section::kInOut ? "(*self->" + v.cpp + ".value)" : "self->" + v.cpp;
  // Unlike an elementary CONSTANT, a constant aggregate has storage, so its code stays set and
  // only writing is refused.
  if (v.constant) {
    a.writable = false;
    a.read_only_reason = "'" + v.name + "' is a CONSTANT";
  }
  return a;
}

// NAME[i, j]: constant indices are checked here; computed ones at run time, where an index out
// of bounds reads the spare element and writes the scratch one.
Access Lowering::resolve_index(const Expr& e) {
  Access whole = resolve(*e.operands[0]);
  if (whole.kind == Access::kNone) return whole;
  if (whole.type.base != Base::kArray) {
    error(e.loc, "'" + describe(*e.operands[0]) + "' is of type " + type_name(whole.type) +
                     ", not an array");
    return Access{};
  }
  const Derived& a = *whole.type.derived;
  // Operand 0 is the array itself, so the indices number one fewer than the operands.
  if (e.operands.size() - 1 != a.dims.size()) {
    error(e.loc, "'" + describe(*e.operands[0]) + "' has " + std::to_string(a.dims.size()) +
                     " dimension" + (a.dims.size() == 1 ? "" : "s") + "; give as many indices");
    return Access{};
  }
  // Elements lie with the last index running fastest. For ARRAY[1..2, 0..3] the count is 8 and the
  // stride goes 8, then 8/2 = 4, then 4/4 = 1; the element [2, 3] is at (2-1)*4 + (3-0)*1 = 7, the
  // last one.
  int64_t constant = 0, stride = a.count;
  std::string computed;
  bool ok = true;
  for (size_t k = 0; k < a.dims.size(); ++k) {
    const auto [low, high] = a.dims[k];
    stride /= high - low + 1;
    const Expr& index = *e.operands[k + 1];
    Value i = expr(index);
    if (i.type.base == Base::kError) {
      // The loop goes on after a bad index, so that the remaining ones are checked too.
      ok = false;
      continue;
    }
    if (!is_integer(i.type.base)) {
      error(index.loc, "an array index must be an integer, not " + type_name(i.type));
      ok = false;
    } else if (i.is_const) {
      if (i.int_value < low || i.int_value > high) {
        error(index.loc, "index " + int_text(i.int_value) + " is out of the bounds of '" +
                             describe(*e.operands[0]) + "' (" + std::to_string(low) + ".." +
                             std::to_string(high) + ")");
        ok = false;
      }
      constant += (static_cast<int64_t>(i.int_value) - low) * stride;
    } else {
      // Each computed index adds a term, while the constant ones are summed in `constant`. In the
      // array above, [I, 3] becomes "3 + st::dimension(I, 1, 2, 4)".
      computed += (computed.empty() ? "" : " + ") + std::string("st::dimension(") + i.code + ", " +
                  std::to_string(low) + ", " + std::to_string(high - low + 1) + ", " +
                  std::to_string(stride) + ")";
    }
  }
  if (!ok) return Access{};
  // With constant indices only, the bounds are already proven, so a plain offset does. slot_code
  // stays empty, which tells indexed_call that no run-time check is needed.
  if (computed.empty()) {
    std::string at = ".at[" + std::to_string(constant) + "]";
    return part_of(whole, a.element, whole.code + at, read_form(whole) + at);
  }
  if (constant) computed = std::to_string(constant) + " + " + computed;
  const std::string n = std::to_string(a.count);
  std::string write_slot = "st::write_slot<" + n + ">(" + computed + ")";
  Access element = part_of(whole, a.element, whole.code + ".at[" + write_slot + "]",
                           read_form(whole) + ".at[st::read_slot<" + n + ">(" + computed + ")]");
  // Kept apart from the full code so that indexed_call can compute the slot once and compare it
  // with the count.
  element.array_code = whole.code;
  element.slot_code = write_slot;
  element.count = a.count;
  return element;
}

// S.FIELD of a structure.
Access Lowering::field_of(const Access& whole, const Expr& e) {
  if (whole.type.base != Base::kStruct) {
    error(e.loc, "'" + describe(*e.operands[0]) + "' is of type " + type_name(whole.type) +
                     " and has no members");
    return Access{};
  }
  const Derived& s = *whole.type.derived;
  std::vector<std::string> names;
  for (const Field& f : s.fields) {
    if (f.name == e.text)
      return part_of(whole, f.type, whole.code + "." + f.cpp, read_form(whole) + "." + f.cpp);
    // Collected only for the suggestion, should no field match.
    names.push_back(f.name);
  }
  error(e.loc, s.name + " has no field '" + e.text + "'" + suggestion(e.text, names));
  return Access{};
}

// VALVES[I](...): the call runs only where the index is within the bounds.
void Lowering::indexed_call(const Expr& call) {
  Access instance = resolve(*call.operands[0]);
  if (instance.kind == Access::kNone) return;
  if (instance.kind != Access::kInstance) {
    error(call.loc, "'" + describe(*call.operands[0]) + "' is of type " + type_name(instance.type) +
                        ", not a function block instance");
    return;
  }
  if (instance.slot_code.empty()) {
    fb_call(instance, call);
  } else {
    // The number gives each such call its own names, so the blocks written for different calls do
    // not share them.
    std::string id = std::to_string(temporaries_++);
    std::string array = "array" + id + "__", slot = "slot" + id + "__";
    line("{");
    ++indent_;
    line("auto& " + array + " = " + instance.array_code + ";");
    // The slot is fixed before the inputs are copied. The call names the instance several times,
    // and an output stored into the index, as in VALVES[I](Q => I), would otherwise move it to
    // another element halfway through.
    line("const int64_t " + slot + " = " + instance.slot_code + ";");
    // An index out of bounds yields a slot that is not below the count, the scratch element.
    // Skipping the whole call keeps the block's body from running on it.
    line("if (" + slot + " < " + std::to_string(instance.count) + ") {");
    ++indent_;
    instance.code = array + ".at[" + slot + "]";
    fb_call(instance, call);
    --indent_;
    line("}");
    --indent_;
    line("}");
  }
  count(call.loc, orlinta::COVERAGE_CALL);
}

}  // namespace stc
