// Derived types: the TYPE declarations and the types written out in declarations, resolved into
// the registry (derived_types.h), and the initial values of arrays and structures.
#include "translator/lowering.h"

namespace stc {

namespace {
// Elements of one array at most: its record lies in static storage.
constexpr __int128 kMaxElements = 1000000;

// The caller owns the record until it moves it into the registry, so a type that fails on the way
// is simply dropped.
std::unique_ptr<Derived> declared(Derived::Kind kind, const TypeDecl& decl) {
  auto d = std::make_unique<Derived>();
  d->kind = kind;
  d->name = decl.name;
  d->loc = decl.loc;
  return d;
}
}  // namespace

bool Lowering::constant_integer(const Expr& e, const std::string& what, __int128* value) {
  // The mode is saved and put back, not switched off, because declare_types leaves it on for its
  // whole run.
  bool was = constant_mode;
  constant_mode = true;
  Value v = expr(e);
  constant_mode = was;
  // A kError expression adds no message here. On false, *value is untouched, which
  // enumeration_type relies on for its running value.
  if (v.type.base == Base::kError) return false;
  if (!v.is_const || !is_integer(v.type.base)) {
    error(e.loc, what + " must be an integer constant");
    return false;
  }
  *value = v.int_value;
  return true;
}

// A type by its name or as written: elementary, derived, or a block (the element of an array).
Type Lowering::type_by_ref(const TypeRef& ref) {
  if (ref.shape) return written_type(ref);
  Base b;
  if (elementary_by_name(ref.name, &b)) {
    Type t = type_of(b);
    // A negative length means that none was written, and the type keeps the default of type_of.
    if (ref.string_length >= 0) {
      if (b != Base::kString || ref.string_length < 1 || ref.string_length > 126) {
        error(ref.loc, b != Base::kString ? "only STRING takes a length"
                                          : "STRING length " + std::to_string(ref.string_length) +
                                                " is out of range: a STRING holds 1 to 126 "
                                                "characters");
        return type_of(Base::kError);
      }
      t.length = ref.string_length;
    }
    return t;
  }
  // Names are tried as elementary types, then declared types, then POUs. Resolving a declared type
  // may come back here for its parts.
  if (model_.types.declared.count(ref.name)) return named_type(ref.name, ref.loc);
  if (PouInfo* fb = model_.find(ref.name)) return element_instance(*fb, ref);
  // Gathers the names that would have been accepted, for the suggestion in the message. Programs
  // and functions are left out, since they cannot be instantiated.
  std::vector<std::string> names = elementary_type_names();
  for (const auto& [name, decl] : model_.types.declared) names.push_back(name);
  for (const auto& p : model_.pous) {
    if (p->kind == PouKind::kFunctionBlock) names.push_back(p->name);
  }
  error(ref.loc, "unknown type '" + ref.name + "'" + suggestion(ref.name, names));
  return type_of(Base::kError);
}

Type Lowering::element_instance(PouInfo& fb, const TypeRef& ref) {
  if (fb.kind != PouKind::kFunctionBlock) {
    error(ref.loc, "'" + ref.name + "' is a " +
                       (fb.kind == PouKind::kProgram ? "PROGRAM" : "FUNCTION") +
                       "; only function blocks can be instantiated");
    return type_of(Base::kError);
  }
  // Must come before declare(fb): a block that is still being declared, or is the one being
  // lowered, has been reached through its own variables, and declaring it again would recurse.
  if (fb.declaring || &fb == &pou_) {
    error(ref.loc, "function block " + fb.name + " contains itself");
    return type_of(Base::kError);
  }
  declare(fb);
  // A library block is marked as used once something instantiates it.
  if (fb.ast->library) fb.used = true;
  Type t = type_of(Base::kInstance);
  t.pou = &fb;
  return t;
}

Type Lowering::named_type(const std::string& name, const Loc& loc) {
  DerivedTypes& types = model_.types;
  // Results are kept by name, kError included, so a broken type is worked out and reported once
  // however often it is named.
  auto known = types.resolved.find(name);
  if (known != types.resolved.end()) return known->second;
  // Still being resolved means the name was reached through its own declaration: if A is an array
  // of B and B has a field of type A, resolving A meets A again here. Without this test the
  // recursion would not end.
  if (types.resolving[name]) {
    error(loc, "type " + name + " contains itself");
    return type_of(Base::kError);
  }
  types.resolving[name] = true;
  // The name must be in the declared map, as type_by_ref and declare_types make sure; for another
  // name the lookup would yield a null pointer.
  const TypeDecl& decl = *types.declared[name];
  Type t;
  if (decl.type.shape && decl.type.shape->kind == TypeShape::kStruct)
    t = structure_type(decl);
  else if (decl.type.shape && decl.type.shape->kind == TypeShape::kEnum)
    t = enumeration_type(decl);
  else
    t = alias_type(decl);
  types.resolving[name] = false;
  types.resolved[name] = t;
  return t;
}

// A named array, subrange or other type: a type of its own name, with its initial value.
Type Lowering::alias_type(const TypeDecl& decl) {
  Type t = type_by_ref(decl.type);
  if (t.base == Base::kError || t.base == Base::kInstance) {
    if (t.base == Base::kInstance)
      error(decl.type.loc, "a TYPE is not a function block; declare instances of " + t.pou->name);
    return type_of(Base::kError);
  }
  if (!t.derived && !decl.init) return t;  // a plain alias
  auto d = std::make_unique<Derived>();
  // A derived type is copied, not changed, because its record may be shared with other
  // declarations of the same spelling or belong to another named type. The copy brings along the
  // initial value until one given here replaces it.
  if (t.derived) {
    *d = *t.derived;
  } else {
    // An elementary type with an initial value of its own: a subrange over its whole range.
    d->kind = Derived::kSubrange;
    d->low = row_of(t.base) ? row_of(t.base)->lowest : 0;
    d->high = row_of(t.base) ? row_of(t.base)->highest : 0;
  }
  d->name = decl.name;
  d->loc = decl.loc;
  // The plain pointer is taken before the move. It stays valid, since moving a unique_ptr leaves
  // the record where it is.
  Derived* named = d.get();
  model_.types.named[decl.name] = std::move(d);
  // Set before the initial value is worked out, because arrays and structures are checked against
  // t.derived.
  t.derived = named;
  if (decl.init) {
    Init init;
    // A value that does not fit is dropped, and the type keeps the one it copied, if any.
    if (initial_value_of(*decl.init, t, &init, decl.name)) named->init = init;
  }
  return t;
}

Type Lowering::written_type(const TypeRef& ref) {
  const TypeShape& shape = *ref.shape;
  // Only arrays and subranges can be written in place; named_type takes shapes of the other two
  // kinds straight from their TYPE declaration.
  if (shape.kind == TypeShape::kEnum || shape.kind == TypeShape::kStruct) {
    error(ref.loc, "declare the enumeration as a type of its own: TYPE NAME : (A, B); END_TYPE");
    return type_of(Base::kError);
  }
  Type element = type_by_ref(shape.element);
  if (element.base == Base::kError) return element;
  std::vector<std::pair<int64_t, int64_t>> dims;
  __int128 count = 1;
  std::string spelling;
  for (const auto& [low_expr, high_expr] : shape.ranges) {
    __int128 low, high;
    if (!constant_integer(*low_expr, "a bound", &low) ||
        !constant_integer(*high_expr, "a bound", &high))
      return type_of(Base::kError);
    if (high < low) {
      error(high_expr->loc,
            "the upper bound " + int_text(high) + " is below the lower bound " + int_text(low));
      return type_of(Base::kError);
    }
    // A subrange has a single range, so the first round returns. Everything below in this loop is
    // for arrays.
    if (shape.kind == TypeShape::kSubrange) return subrange_type(ref, element, low, high);
    // ARRAY[0..9, 1..5] gives 10 and then 50. The limit is tested after each dimension, so count
    // is at most a million before the next product, which then fits easily in 128 bits.
    count *= high - low + 1;
    if (low < INT32_MIN || high > INT32_MAX || count > kMaxElements) {
      error(ref.loc, "an array holds at most " + int_text(kMaxElements) +
                         " elements, with bounds within DINT");
      return type_of(Base::kError);
    }
    dims.emplace_back(static_cast<int64_t>(low), static_cast<int64_t>(high));
    spelling += (spelling.empty() ? "" : ", ") + int_text(low) + ".." + int_text(high);
  }
  if (dims.size() > 8) {
    error(ref.loc, "an array has at most 8 dimensions");
    return type_of(Base::kError);
  }
  spelling = "ARRAY[" + spelling + "] OF " + type_name(element);
  // Arrays with the same spelling share one record, so equal types have the same derived pointer.
  // The reference is to the map's own slot, which is null the first time.
  std::unique_ptr<Derived>& d = model_.types.written[spelling];
  if (!d) {
    d = std::make_unique<Derived>();
    d->kind = Derived::kArray;
    d->name = spelling;
    d->dims = dims;
    d->count = static_cast<int64_t>(count);
    d->element = element;
    d->cpp = "Array<" + cell_cpp(element) + ", " + std::to_string(d->count) + ">";
  }
  Type t = type_of(Base::kArray);
  t.derived = d.get();
  return t;
}

Type Lowering::subrange_type(const TypeRef& ref, const Type& base, __int128 low, __int128 high) {
  // A base with a derived record is refused too, so a subrange cannot be narrowed from another
  // subrange.
  if (!is_integer(base.base) || base.derived) {
    error(ref.loc, "a subrange is of an integer type, not " + type_name(base));
    return type_of(Base::kError);
  }
  if (!in_range(low, base.base) || !in_range(high, base.base)) {
    error(ref.loc, "the subrange " + int_text(low) + ".." + int_text(high) + " is not within " +
                       type_name(base));
    return type_of(Base::kError);
  }
  std::string spelling = type_name(base) + " (" + int_text(low) + ".." + int_text(high) + ")";
  // Shared by spelling in the same map as the arrays.
  std::unique_ptr<Derived>& d = model_.types.written[spelling];
  if (!d) {
    d = std::make_unique<Derived>();
    d->kind = Derived::kSubrange;
    d->name = spelling;
    d->low = low;
    d->high = high;
  }
  // The base type stays as it is and only gains the record, so checks such as is_integer go on
  // treating the subrange as an integer.
  Type t = base;
  t.derived = d.get();
  return t;
}

Type Lowering::structure_type(const TypeDecl& decl) {
  std::unique_ptr<Derived> d = declared(Derived::kStruct, decl);
  d->cpp = "s_" + decl.name;
  bool ok = true;
  for (const VarDecl& f : decl.type.shape->fields) {
    bool twice = false;
    // Compares with the fields accepted so far, so the message is at the later declaration and the
    // first one stays.
    for (const Field& earlier : d->fields) twice = twice || earlier.name == f.name;
    if (twice) {
      error(f.loc, "field '" + f.name + "' is declared twice in " + decl.name);
      ok = false;
      continue;
    }
    // Finding the field's type may resolve another structure first. The v_ prefix keeps a field
    // named like a C++ keyword from becoming that keyword.
    Field field{f.name, "v_" + f.name, f.loc, type_by_ref(f.type), {}};
    if (field.type.base == Base::kError) {
      ok = false;
      continue;
    }
    if (embedded_pou(field.type)) {
      error(f.type.loc, "a structure holds no function block instances");
      ok = false;
      continue;
    }
    // A bad initial value spoils the structure but the field is still added, so that a later field
    // of the same name is reported as a duplicate.
    if (f.init && !initial_value_of(*f.init, field.type, &field.init, f.name)) ok = false;
    d->fields.push_back(field);
  }
  if (decl.type.shape->fields.empty()) {
    error(decl.loc, "structure " + decl.name + " has no fields");
    ok = false;
  }
  // A faulty structure is not registered at all; named_type remembers it as kError.
  if (!ok) return type_of(Base::kError);
  Type t = type_of(Base::kStruct);
  t.derived = d.get();
  // By now the structures used in its fields have been resolved, so they stand earlier in this
  // list than the structure that contains them.
  model_.types.structures.push_back(d.get());
  model_.types.named[decl.name] = std::move(d);
  return t;
}

Type Lowering::enumeration_type(const TypeDecl& decl) {
  std::unique_ptr<Derived> d = declared(Derived::kEnum, decl);
  // The value for the next name without one of its own. For (A, B := 5, C), A gets 0, B gets 5 and
  // C gets 6.
  __int128 next = 0;
  for (const Argument& a : decl.type.shape->values) {
    bool twice = false;
    for (const auto& [name, value] : d->values) twice = twice || name == a.name;
    if (twice) {
      error(a.name_loc, "'" + a.name + "' is named twice in " + decl.name);
      continue;
    }
    // A written value goes straight into next, so the names after it count on from there. If it is
    // wrong, the name is left out and next stays as it was.
    if (a.value && !constant_integer(*a.value, "the value of " + a.name, &next)) continue;
    // Also catches values that were not written: a name following one with the value 2147483647
    // would get 2147483648.
    if (!in_range(next, Base::kDint)) {
      error(a.value ? a.value->loc : a.name_loc, "the value of " + a.name + " is beyond DINT");
      continue;
    }
    d->values.emplace_back(a.name, static_cast<int64_t>(next));
    ++next;
  }
  Type t = type_of(Base::kEnum);
  t.derived = d.get();
  // Registered before the initial value is read, because that value is normally one of the
  // enumeration's own names and enum_value finds those through this map.
  model_.types.named[decl.name] = std::move(d);
  if (decl.init) {
    Init init;
    if (initial_value_of(*decl.init, t, &init, decl.name))
      model_.types.named[decl.name]->init = init;
  }
  return t;
}

// The initial value of a variable, field or type: elementary values in storage form, arrays and
// structures part by part. False (reported) when it does not fit the type.
bool Lowering::initial_value_of(const Expr& e, const Type& t, Init* out, const std::string& what) {
  if (t.base == Base::kArray) return array_initial_value(e, *t.derived, out, what);
  if (t.base == Base::kStruct) return structure_initial_value(e, *t.derived, out, what);
  // An initial value is evaluated in constant mode, and the former mode is put back even if the
  // expression fails.
  bool was = constant_mode;
  constant_mode = true;
  Value v = expr(e);
  constant_mode = was;
  if (v.type.base == Base::kError || !convert(v, t, e.loc, " (initial value of '" + what + "')"))
    return false;
  // Only a string written out as a literal has a length that can be checked here.
  if (t.base == Base::kString && e.kind == ExprKind::kString &&
      static_cast<int>(e.str.size()) > t.length) {
    error(e.loc, "initial value has " + std::to_string(e.str.size()) + " characters, more than " +
                     type_name(t) + " holds");
    return false;
  }
  out->code = storage_form(v.code, t);
  return true;
}

bool Lowering::array_initial_value(const Expr& e, const Derived& a, Init* out,
                                   const std::string& what) {
  if (e.kind != ExprKind::kArrayInit) {
    error(e.loc, "the initial value of the array '" + what + "' is a list: [1, 2, 3(0)]");
    return false;
  }
  int64_t next = 0;
  bool ok = true;
  for (const ExprPtr& element : e.operands) {
    Init part;
    part.first = next;
    // The repeat count is capped before it becomes signed, so a huge number cannot turn negative.
    // The cap is one above the largest array, so a capped count still fails the test below.
    part.count =
        element->kind == ExprKind::kRepeat
            ? static_cast<int64_t>(std::min<uint64_t>(element->int_value, kMaxElements + 1))
            : 1;
    // Compared with the room that is left. For five elements, [1, 2, 3(0)] gives parts starting at
    // 0, 1 and 2, the last with count 3; for four elements, 3 is more than the 2 left and is
    // reported.
    if (part.count > a.count - next) {
      error(element->loc,
            "too many initial values: '" + what + "' has " + std::to_string(a.count) + " elements");
      return false;
    }
    next += part.count;
    const Expr* value = element->kind == ExprKind::kRepeat
                            ? (element->operands.empty() ? nullptr : element->operands[0].get())
                            : element.get();
    // A repeat without a value, or of count 0, records no part, but next has already moved past
    // its elements.
    if (part.count == 0 || !value) continue;
    // The call fills in the code or the nested parts of the element and leaves first and count as
    // set here. An element that fails does not stop the others from being checked.
    if (!initial_value_of(*value, a.element, &part, what))
      ok = false;
    else
      out->parts.push_back(part);
  }
  return ok;
}

bool Lowering::structure_initial_value(const Expr& e, const Derived& s, Init* out,
                                       const std::string& what) {
  if (e.kind != ExprKind::kStructInit) {
    error(e.loc,
          "the initial value of the structure '" + what + "' names its fields: (X := 1, Y := 2)");
    return false;
  }
  bool ok = true;
  for (const Argument& a : e.arguments) {
    const Field* field = nullptr;
    // The field names are collected on the way for the suggestion, should none match.
    std::vector<std::string> names;
    for (const Field& f : s.fields) {
      if (f.name == a.name) field = &f;
      names.push_back(f.name);
    }
    if (!field) {
      error(a.name_loc, s.name + " has no field '" + a.name + "'" + suggestion(a.name, names));
      ok = false;
      continue;
    }
    Init part;
    // The part is tied to its field by the C++ name, so the order in the list need not be that of
    // the declaration. Fields that are not named get no part.
    part.field = field->cpp;
    // The path grows with the nesting, so a message about an inner field names it as P.X.
    if (!initial_value_of(*a.value, field->type, &part, what + "." + a.name))
      ok = false;
    else
      out->parts.push_back(part);
  }
  return ok;
}

// The enumerations that have a value of this name.
std::vector<const Derived*> Lowering::enumerations_with(const std::string& value) const {
  std::vector<const Derived*> found;
  // Searches the registered types only, so an enumeration is found once enumeration_type has
  // entered it.
  for (const auto& [name, d] : model_.types.named) {
    if (d->kind != Derived::kEnum) continue;
    for (const auto& [v, number] : d->values) {
      if (v == value) found.push_back(d.get());
    }
  }
  return found;
}

bool Lowering::enumeration_value(const std::string& name) const {
  return !enumerations_with(name).empty();
}

// RUN or MODE#RUN: a constant of its enumeration.
Access Lowering::enum_value(const Expr& e) {
  std::string value = e.text;
  const Derived* d = nullptr;
  // With a type in front, the lookup goes straight to that enumeration, which is how a value name
  // shared by two enumerations can still be used.
  size_t hash = e.text.find('#');
  if (hash != std::string::npos) {
    const std::string type = e.text.substr(0, hash);
    value = e.text.substr(hash + 1);
    auto it = model_.types.named.find(type);
    if (it == model_.types.named.end() || it->second->kind != Derived::kEnum) {
      error(e.loc, "'" + type + "' is not an enumeration");
      return Access{};
    }
    d = it->second.get();
  } else {
    // Without a type in front, the name must belong to some enumeration, because found[0] is read
    // without a test for none. Callers ask enumeration_value first.
    std::vector<const Derived*> found = enumerations_with(value);
    if (found.size() > 1) {
      error(e.loc, "'" + value + "' is a value of " + found[0]->name + " and of " + found[1]->name +
                       "; qualify it: " + found[0]->name + "#" + value);
      return Access{};
    }
    d = found[0];
  }
  std::vector<std::string> names;
  for (const auto& [name, number] : d->values) {
    names.push_back(name);
    if (name != value) continue;
    Access a;
    a.kind = Access::kConstant;
    a.type = type_of(Base::kEnum);
    a.type.derived = d;
    a.writable = false;
    a.read_only_reason = "'" + value + "' is a value of " + d->name;
    a.value.type = a.type;
    a.value.is_const = true;
    a.value.int_value = number;
    // The value is emitted as a plain int32_t number; enumeration_type has made sure it lies
    // within DINT.
    a.value.code = "int32_t(" + std::to_string(number) + ")";
    return a;
  }
  error(e.loc, d->name + " has no value '" + value + "'" + suggestion(value, names));
  return Access{};
}

void declare_types(Model& model, const Unit& unit, Diagnostics& d) {
  // First pass: only the names are entered, so a type may refer to one declared further down. A
  // name that is refused is left out, and of two equal names the first stays.
  for (const TypeDecl& decl : unit.types) {
    Base b;
    if (elementary_by_name(decl.name, &b)) {
      d.error(decl.loc, "'" + decl.name + "' is an elementary type; choose another name");
    } else if (model.types.declared.count(decl.name)) {
      d.error(decl.loc, "type '" + decl.name + "' is declared twice");
    } else if (model.find(decl.name)) {
      d.error(decl.loc, "'" + decl.name + "' is the name of a POU; choose another type name");
    } else {
      // Stores the address of the declaration, so the unit must outlive the use of this map.
      model.types.declared[decl.name] = &decl;
    }
  }
  // Types are resolved outside any POU, but a Lowering needs one, so it gets an empty one. Its ast
  // must be set, since covering() reads it.
  PouInfo none;
  Pou empty;
  none.ast = &empty;
  none.declared = true;
  Lowering lowering(model, none, d);
  lowering.constant_mode = true;
  // Second pass: resolves the types that nothing mentions as well, so that their errors are
  // reported too. Those already reached through another type come from the stored results.
  for (const auto& [name, decl] : model.types.declared) lowering.named_type(name, decl->loc);
}

}  // namespace stc
