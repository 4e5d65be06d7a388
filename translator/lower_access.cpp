// Names: what a name or member designates, how it is read and written.
#include "translator/lowering.h"

namespace stc {

namespace {
// The candidates for a "did you mean" suggestion. A function's own name is among them because
// inside its body that name stands for the result.
std::vector<std::string> visible_names(const PouInfo& pou) {
  std::vector<std::string> names;
  for (const VarInfo& v : pou.vars) names.push_back(v.name);
  if (pou.kind == PouKind::kFunction) names.push_back(pou.name);
  return names;
}
}  // namespace

// The order of the cases matters: aggregates leave first, even constant ones, since they have
// storage; then constants, which have none; then externals, whose code is the same in a function
// as in a block. Only after these does the kind of POU decide between a parameter, a local and a
// cell of the record.
Access Lowering::access_of_var(const VarInfo& v) {
  if (is_aggregate(v.type)) return aggregate_of_var(v);
  Access a;
  a.var = &v;
  a.type = v.type;
  // No code is set, because there is no storage to name: read() answers with the variable's
  // constant_value instead.
  if (v.constant) {
    a.kind = Access::kConstant;
    a.writable = false;
    a.read_only_reason = "'" + v.name + "' is a CONSTANT";
    return a;
  }
  if (v.section == Section::kExternal) {  // the global's own cell, wherever it is used
    a.code = v.cpp;
    a.kind = v.type.base == Base::kInstance ? Access::kInstance : Access::kCell;
    a.writable = !v.read_only;
    if (v.read_only) a.read_only_reason = "'" + v.name + "' is declared VAR_EXTERNAL CONSTANT";
    return a;
  }
  // Matches function_prototype, which declares outputs and in-outs as pointers. kPointer makes
  // read() and store() dereference them, while inputs and the function's own variables are used by
  // name.
  if (pou_.kind == PouKind::kFunction) {
    a.code = v.cpp;
    a.kind = (v.section == Section::kOutput || v.section == Section::kInOut) ? Access::kPointer
                                                                             : Access::kLocal;
    return a;
  }
  // body_code declares these as C++ locals, so they take no "self->".
  if (v.section == Section::kTemp) {
    a.kind = Access::kLocal;
    a.code = v.cpp;
    return a;
  }
  a.code = "self->" + v.cpp;
  if (v.type.base == Base::kInstance)
    a.kind = Access::kInstance;
  else if (v.section == Section::kInOut)
    a.kind = Access::kInOut;
  else
    a.kind = Access::kCell;
  return a;
}

// Resolves a name or member expression; reports and returns kNone when it designates nothing.
Access Lowering::resolve(const Expr& e) {
  if (e.kind == ExprKind::kName) return resolve_name(e);
  if (e.kind == ExprKind::kMember) return resolve_member(e);
  if (e.kind == ExprKind::kIndex) return resolve_index(e);
  error(e.loc, "expected a variable");
  return Access{};
}

// A variable of the POU, or inside a function its result.
Access Lowering::resolve_name(const Expr& e) {
  // Variables are looked up first, so a variable hides an enumeration value or the function's
  // result of the same name.
  if (const VarInfo* v = pou_.find(e.text)) {
    // In constant mode no storage can be read, so a name must stand for a value known during
    // translation. Of the variables, only an elementary CONSTANT does.
    if (constant_mode && !v->constant) {
      error(e.loc, "'" + e.text + "' is not a constant; initial values must be constant");
      return Access{};
    }
    if (constant_mode && is_aggregate(v->type)) {
      error(e.loc, "'" + e.text +
                       "' is an array or structure, whose elements are not constants of " +
                       "the translation; give the value itself");
      return Access{};
    }
    return access_of_var(*v);
  }
  // A name containing '#' goes to enum_value even when no such value is known, so it is not
  // reported below as an undeclared variable.
  if (e.text.find('#') != std::string::npos || enumeration_value(e.text)) return enum_value(e);
  // In FUNCTION F, the name F designates the local result__, which function_code declares and
  // returns. An initial value cannot refer to it, hence the test of constant_mode.
  if (pou_.kind == PouKind::kFunction && e.text == pou_.name && !constant_mode) {
    if (!has_result(pou_)) {
      error(e.loc, "FUNCTION " + pou_.name + " has no result (it is declared without a type)");
      return Access{};
    }
    Access a;
    a.kind = Access::kLocal;
    a.type = pou_.result;
    a.code = "result__";
    return a;
  }
  std::string what = model_.find(e.text) ? "'" + e.text + "' is a POU, not a variable"
                                         : "'" + e.text + "' is not declared";
  // The nearest name is looked for only when the error is shown: a program with thousands of
  // names and errors would otherwise spend its time there.
  const PouInfo* pou = model_.find(pou_.name) == &pou_ ? &pou_ : nullptr;
  // The lambda runs later and keeps a pointer to the POU, so it is used only for a POU that the
  // model itself holds under this name. Another one, such as the local empty POU of
  // configuration_constant, may be gone by then, and its suggestion is worked out at once. The
  // name is copied into the lambda for the same reason.
  if (pou) {
    d_.error(e.loc, what, [pou, name = e.text] { return suggestion(name, visible_names(*pou)); });
  } else {
    error(e.loc, what + suggestion(e.text, visible_names(pou_)));
  }
  return Access{};
}

// An input or output of an instance: INSTANCE.NAME.
Access Lowering::resolve_member(const Expr& e) {
  // The part before the dot is resolved first, recursively, so A.B.C is worked out from the left.
  // An error there has been reported, and kNone is passed on without another message.
  Access instance = resolve(*e.operands[0]);
  if (instance.kind == Access::kNone) return instance;
  if (e.bit) return resolve_bit(instance, e);
  if (instance.kind == Access::kAggregate) return field_of(instance, e);
  if (instance.kind != Access::kInstance) {
    error(e.loc, "'" + describe(*e.operands[0]) + "' is of type " + type_name(instance.type) +
                     " and has no members");
    return Access{};
  }
  const PouInfo& fb = *instance.type.pou;
  const VarInfo* member = fb.find(e.text);
  // A CONSTANT of the block is treated as a name it does not have.
  if (!member || member->constant) {
    std::vector<std::string> names;
    for (const VarInfo& v : fb.vars) {
      if (v.section == Section::kInput || v.section == Section::kOutput) names.push_back(v.name);
    }
    error(e.loc, fb.name + " has no input or output '" + e.text + "'" + suggestion(e.text, names));
    return Access{};
  }
  if (member->section != Section::kInput && member->section != Section::kOutput) {
    error(e.loc, "'" + e.text + "' is internal to " + fb.name +
                     "; only its inputs and outputs are visible from outside");
    return Access{};
  }
  Access a;
  a.var = member;
  a.type = member->type;
  a.code = instance.code + "." + member->cpp;
  // An instance picked by a computed index has separate code for reading and writing; the member
  // has to extend both, or a read would go through the write slot.
  if (!instance.read_code.empty()) a.read_code = instance.read_code + "." + member->cpp;
  a.kind = member->type.base == Base::kInstance ? Access::kInstance
           : is_aggregate(member->type)         ? Access::kAggregate
                                                : Access::kCell;
  if (member->section == Section::kOutput) {
    a.writable = false;
    a.read_only_reason = "'" + e.text + "' is an output of " + fb.name + " and only it writes it";
  }
  return a;
}

// A bit of a bit string: W.3, read and written as a BOOL in the word's own cell.
Access Lowering::resolve_bit(const Access& word, const Expr& e) {
  const std::string name = describe(*e.operands[0]);
  // word.bit is 0 or more when the operand is itself a bit, so W.3.1 is refused here.
  if (word.kind == Access::kInstance || word.bit >= 0 || !is_bits(word.type.base)) {
    error(e.loc, "'" + name + "' is of type " + type_name(word.type) + "; bit access (" + name +
                     "." + e.text + ") needs a BYTE, WORD, DWORD or LWORD");
    return Access{};
  }
  const int width = bit_width(word.type.base);
  // Compared as unsigned 64-bit before the cast to int below, so a huge number cannot wrap into
  // range. For a WORD the width is 16: bit 15 passes and bit 16 is refused.
  if (e.int_value >= static_cast<uint64_t>(width)) {
    error(e.loc, "bit " + e.text + " is beyond " + type_name(word.type) + " '" + name +
                     "' (bits 0 to " + std::to_string(width - 1) + ")");
    return Access{};
  }
  // The result keeps the kind and code of the word and changes only its type to BOOL. The word's
  // own type is saved in `word`, because read_bit needs it to read the whole word again.
  Access a = word;
  a.bit = static_cast<int>(e.int_value);
  a.word = word.type;
  a.type = type_of(Base::kBool);
  return a;
}

// Turns the access back into one of the whole word, reads that and picks out the bit. Bit must be
// reset to -1 first, otherwise read() would come straight back here without end.
Value Lowering::read_bit(const Access& a, const Loc& loc) {
  Access word = a;
  word.bit = -1;
  word.type = a.word;
  Value w = read(word, loc);
  if (w.type.base == Base::kError) return w;
  const std::string n = std::to_string(a.bit);
  if (w.is_const) {
    Value v;
    v.type = type_of(Base::kBool);
    v.is_const = true;
    // A bit of a constant is folded during translation. For the value 10, bit 3 gives (10 >> 3) &
    // 1 = 1 and bit 2 gives (10 >> 2) & 1 = 0.
    v.int_value = (w.int_value >> a.bit) & 1;
    v.code = v.int_value ? "TRUE_VALUE" : "FALSE_VALUE";
    return v;
  }
  return make(Base::kBool, "st::bit_of(" + w.code + ", " + n + ")");
}

// Rebuilds the source text of a variable for messages, for example M[I, 2].X. Operand 0 of an
// index expression is the array, so the indices start at 1. Anything that is not a name, member,
// integer or index is called "expression".
std::string Lowering::describe(const Expr& e) {
  if (e.kind == ExprKind::kName) return e.text;
  if (e.kind == ExprKind::kMember) return describe(*e.operands[0]) + "." + e.text;
  if (e.kind == ExprKind::kInt) return std::to_string(e.int_value);
  if (e.kind == ExprKind::kIndex) {
    std::string text = describe(*e.operands[0]) + "[";
    for (size_t k = 1; k < e.operands.size(); ++k)
      text += (k > 1 ? ", " : "") + describe(*e.operands[k]);
    return text + "]";
  }
  return "expression";
}

Value Lowering::read(const Access& a, const Loc& loc) {
  if (a.bit >= 0) return read_bit(a, loc);
  Value v;
  v.type = a.type;
  switch (a.kind) {
    case Access::kNone:
      return error_value();
    case Access::kConstant:
      return a.var ? a.var->constant_value : a.value;
    case Access::kInstance:
      error(loc, "'" + (a.var ? a.var->name : std::string("element")) + "' is a " +
                     type_name(a.type) +
                     " instance, not a value; call it, or read one of its outputs" +
                     first_output(*a.type.pou, a.var->name));
      return error_value();
    // read_code is set where reading needs other code than writing: with a computed index that is
    // out of bounds, a read must get the spare element and not the scratch one that writes go to.
    case Access::kCell:
      v.code = read_storage((a.read_code.empty() ? a.code : a.read_code) + ".value", a.type);
      break;
    // A whole array or structure is named as it stands, without ".value": its cells each have
    // their own.
    case Access::kAggregate:
      v.code = a.read_code.empty() ? a.code : a.read_code;
      break;
    case Access::kInOut:
      v.code = read_storage("(*" + a.code + ".value)", a.type);
      break;
    case Access::kLocal:
      v.code = read_storage(a.code, a.type);
      break;
    case Access::kPointer:
      v.code = read_storage("(*" + a.code + ")", a.type);
      break;
  }
  // Dropping the subrange lets an intermediate result leave the bounds. They are applied again by
  // saturated() when a value is stored.
  if (subrange_of(v.type)) v.type.derived = nullptr;  // computes as its base type
  return v;
}

// Ends the message about an instance used as a value with an example. Implicit outputs are passed
// over, and ENO is named when the block declares none of its own.
std::string Lowering::first_output(const PouInfo& fb, const std::string& instance) {
  for (const VarInfo& v : fb.vars) {
    if (v.section == Section::kOutput && !v.implicit) {
      return " such as '" + instance + "." + v.name + "'";
    }
  }
  return " such as '" + instance + ".ENO'";
}

// A value stored into a subrange is held to its bounds.
std::string saturated(const Type& t, const std::string& value) {
  const Derived* range = subrange_of(t);
  const TypeRow* row = row_of(t.base);
  // A subrange as wide as its base type needs no clamp. With bounds 0..100, a stored 150 becomes
  // 100.
  if (!range || !row || (range->low == row->lowest && range->high == row->highest)) return value;
  const std::string type = storage_type(t.base);
  return "st::saturate<" + type + ">(static_cast<" + type + ">(" + value + "), " +
         int_literal(range->low, t.base) + ", " + int_literal(range->high, t.base) + ")";
}

// The statement storing `value` (already converted) into the access; forced cells are skipped.
std::string Lowering::store(const Access& a, const std::string& given) {
  // For a bit this changes nothing, as the type of the access is then BOOL and not a subrange.
  const std::string value = saturated(a.type, given);
  if (a.bit >= 0) {
    // The bit's value is computed before the word is read and written back; the word's cell is
    // found once (an element by a computed index too).
    const std::string set = ", " + std::to_string(a.bit) + ", " + value + ");";
    switch (a.kind) {
      case Access::kCell:
        // The forced mark belongs to the whole word, so a forced word keeps all its bits. The
        // reference is needed to write the cell itself and not a copy.
        return "if (auto& cell__ = " + a.code + "; !is_forced(cell__)) st::set_bit(cell__.value" +
               set;
      // Here and in the next two cases there is no forced test: these accesses lead to a bare
      // value, not to a cell with a mark.
      case Access::kInOut:
        return "st::set_bit(*" + a.code + ".value" + set;
      case Access::kLocal:
        return "st::set_bit(" + a.code + set;
      case Access::kPointer:
        return "st::set_bit(*" + a.code + set;
      default:
        return "";
    }
  }
  switch (a.kind) {
    case Access::kCell:
      // An element by a computed index: its slot is computed once.
      if (!a.slot_code.empty() || a.code.find("write_slot") != std::string::npos) {
        return "if (auto& cell__ = " + a.code + "; !is_forced(cell__)) " +
               write_storage("cell__.value", a.type, value);
      }
      return "if (!is_forced(" + a.code + ")) " + write_storage(a.code + ".value", a.type, value);
    case Access::kInOut:
      return write_storage("*" + a.code + ".value", a.type, value);
    case Access::kLocal:
      return write_storage(a.code, a.type, value);
    case Access::kPointer:
      return write_storage("*" + a.code, a.type, value);
    case Access::kAggregate:
      // No forced test is written here, because copy_cells leaves the forced cells of the target
      // as they are.
      return "copy_cells(" + a.code + ", " + value + ");";
    default:
      return "";
  }
}

}  // namespace stc
