// Declarations: the variables of a POU with their types and initial values.
#include <algorithm>

#include "translator/configuration.h"
#include "translator/library.h"
#include "translator/lowering.h"

namespace stc {
namespace {

// Declares one POU's variables in order; each check reports at the declaration and drops it.
class Declarer {
 public:
  // This Lowering resolves the types and evaluates the initial values. constant_mode is set before
  // either happens, since initial_of makes no check of its own that a value is constant.
  Declarer(Model& model, PouInfo& pou, Diagnostics& d)
      : model_(model), pou_(pou), d_(d), lowering_(model, pou, d) {
    lowering_.constant_mode = true;
  }

  // The implicit EN and ENO go in before the written variables, so name_is_free finds them and
  // reports a block that declares its own. Variables follow in source order, each checked against
  // those already added.
  void run() {
    if (pou_.kind == PouKind::kFunctionBlock) declare_en_eno();
    if (pou_.kind == PouKind::kFunction) declare_result();
    for (const VarDecl& decl : pou_.ast->vars) declare(decl);
  }

 private:
  VarInfo variable(const std::string& name, const Loc& loc) const {
    VarInfo v;
    v.name = name;
    v.loc = loc;
    // An external POU keeps the plain name; elsewhere COUNT becomes v_COUNT.
    v.cpp = pou_.external ? name : "v_" + name;
    return v;
  }

  void declare_en_eno() {
    for (const char* implicit : {"EN", "ENO"}) {
      VarInfo v = variable(implicit, pou_.ast->loc);
      v.type = type_of(Base::kBool);
      // Index 2 is the terminating zero of "EN" and the letter O of "ENO", so EN becomes an input
      // and ENO an output.
      v.section = implicit[2] == 'O' ? Section::kOutput : Section::kInput;
      v.implicit = true;
      // Both start as TRUE, so a block whose call gives no EN has it enabled from the start.
      v.init_code = "TRUE_VALUE";
      pou_.add_var(v);
    }
  }

  void declare_result() {
    const TypeRef& result = pou_.ast->result;
    if (!has_result(pou_)) return;  // the result's type stays kError: no value to read
    Base b;
    // Declared type names are tried before the elementary ones, and type_by_ref resolves them.
    if (!result.shape && model_.types.declared.count(result.name)) {
      // An enumeration, a subrange or an alias; an array or structure is no result.
      pou_.result = lowering_.type_by_ref(result);
      if (is_aggregate(pou_.result)) {
        d_.error(result.loc,
                 "the result of a FUNCTION is elementary, an enumeration or a "
                 "subrange, not " +
                     type_name(pou_.result));
        // After the message the result is set to kError. convert and unify return silently on that
        // base, so uses of the function's value add no further type errors there.
        pou_.result = type_of(Base::kError);
      }
      return;
    }
    if (!elementary_by_name(result.name, &b)) {
      d_.error(result.loc,
               "the result of a FUNCTION must be an elementary type, not '" + result.name + "'");
      pou_.result = type_of(Base::kError);
      return;
    }
    pou_.result = type_of(b);
    if (b == Base::kString && result.string_length > 0) pou_.result.length = result.string_length;
  }

  // A plain return leaves the variable out of the POU. Checks that report without returning still
  // let it be added.
  void declare(const VarDecl& decl) {
    if (!name_is_free(decl)) return;
    if (decl.section == Section::kGlobal || decl.section == Section::kExternal) {
      // A derived type is compared with the global's as a type, not by its spelling.
      const bool derived = decl.type.shape || model_.types.declared.count(decl.type.name);
      Type external = derived ? lowering_.type_by_ref(decl.type) : type_of(Base::kError);
      if (derived && external.base == Base::kError) return;
      // The null pointer marks a type that is not derived; only a derived one has been resolved to
      // a Type at this point.
      declare_global_use(model_, pou_, decl, derived ? &external : nullptr, d_);
      return;
    }
    VarInfo v = variable(decl.name, decl.loc);
    v.section = decl.section;
    v.retain = decl.retain;
    v.constant = decl.constant;
    v.location = decl.location;
    v.location_loc = decl.location_loc;
    Base b;
    // The order of lookup is shapes and declared types, then elementary types, then POUs. A name
    // that matches none of them is reported with suggestions and the variable is dropped.
    if (decl.type.shape || model_.types.declared.count(decl.type.name)) {
      v.type = lowering_.type_by_ref(decl.type);
      if (v.type.base == Base::kError || !may_hold_instances(decl, v.type)) return;
    } else if (elementary_by_name(decl.type.name, &b)) {
      v.type = elementary_type(decl.type, b);
    } else if (PouInfo* fb = model_.find(decl.type.name)) {
      // An instance is added here and skips the checks below; its initial values were already
      // handled inside instance_type.
      if (instance_type(decl, fb, &v)) pou_.add_var(v);
      return;
    } else {
      unknown_type(decl.type);
      return;
    }
    // This is reported, but the variable is still declared, so its later uses are not unknown
    // names. The same holds for the VAR_IN_OUT check below.
    if (v.retain && (pou_.kind == PouKind::kFunction || v.section == Section::kTemp)) {
      d_.error(decl.loc,
               "RETAIN is not possible for " + std::string(pou_.kind == PouKind::kFunction
                                                               ? "the variables of a FUNCTION"
                                                               : "VAR_TEMP"));
    }
    if (v.constant && !decl.init) {
      d_.error(decl.loc, "CONSTANT '" + decl.name + "' needs an initial value");
      return;
    }
    if (decl.init && v.section == Section::kInOut) {
      d_.error(decl.init->loc, "a VAR_IN_OUT has no initial value");
    }
    // The initial value is evaluated before add_var, so a variable is not yet in pou_ while its
    // own initial value is lowered.
    initial_value(decl, &v);
    pou_.add_var(v);
  }

  // Arrays of block instances live in the VAR of a program or block, as instances do.
  bool may_hold_instances(const VarDecl& decl, const Type& t) {
    // A type that embeds no block instance may stand in any section; the remaining checks concern
    // only arrays that hold instances.
    if (!embedded_pou(t)) return true;
    if (pou_.kind == PouKind::kFunction || decl.section != Section::kVar) {
      d_.error(decl.loc,
               std::string("arrays of function block instances are declared in VAR of a "
                           "PROGRAM or FUNCTION_BLOCK, not in ") +
                   (pou_.kind == PouKind::kFunction ? "a FUNCTION" : section_word(decl.section)));
      return false;
    }
    if (decl.init) {
      d_.error(decl.init->loc, "initial values of function block instances are not supported");
      return false;
    }
    return true;
  }

  // A new name in the POU that is neither a type's nor a POU's.
  bool name_is_free(const VarDecl& decl) {
    // A function's own name is taken as well, although it is not among the POU's variables.
    if (pou_.find(decl.name) != nullptr ||
        (pou_.kind == PouKind::kFunction && decl.name == pou_.name)) {
      d_.error(decl.loc, (decl.name == "EN" || decl.name == "ENO")
                             ? "EN and ENO are declared implicitly in every function block"
                             : "'" + decl.name + "' is declared twice in " + pou_.name);
      return false;
    }
    // Functions have no EN or ENO variables, so the lookup above does not catch these names.
    // Lowering::enable_arguments picks them out of every call by name, and a parameter called EN
    // could not be told apart from the call's own EN.
    if (pou_.kind == PouKind::kFunction && (decl.name == "EN" || decl.name == "ENO")) {
      d_.error(decl.loc, "EN and ENO are implicit in every function call (F(EN := C, ENO => OK))");
      return false;
    }
    Base named_type;
    if (elementary_by_name(decl.name, &named_type)) {
      d_.error(decl.loc, "'" + decl.name + "' is a type name; choose another variable name");
      return false;
    }
    // Lowering::function_call looks for a variable before it looks for a POU, so a variable named
    // like a function would hide that function from calls in this POU.
    if (model_.find(decl.name)) {
      d_.error(decl.loc, "'" + decl.name + "' is the name of a POU; choose another variable name");
      return false;
    }
    return true;
  }

  // A negative string_length means that none was written. A wrong length is reported but still
  // yields a usable type: STRING[200] keeps the default length and INT[5] stays INT, so the
  // variable is declared.
  Type elementary_type(const TypeRef& ref, Base b) {
    Type t = type_of(b);
    if (ref.string_length < 0) return t;
    if (b != Base::kString) {
      d_.error(ref.loc, "only STRING takes a length");
    } else if (ref.string_length < 1 || ref.string_length > 126) {
      d_.error(ref.loc, "STRING length " + std::to_string(ref.string_length) +
                            " is out of range: a STRING holds 1 to 126 characters");
    } else {
      t.length = ref.string_length;
    }
    return t;
  }

  // An instance of the function block fb, where the POU and the section may hold one.
  bool instance_type(const VarDecl& decl, PouInfo* fb, VarInfo* v) {
    if (fb->kind != PouKind::kFunctionBlock) {
      d_.error(decl.type.loc, "'" + decl.type.name + "' is a " +
                                  (fb->kind == PouKind::kProgram ? "PROGRAM" : "FUNCTION") +
                                  "; only function blocks can be instantiated");
      return false;
    }
    if (pou_.kind == PouKind::kFunction) {
      d_.error(decl.type.loc, "a FUNCTION cannot hold function block instances");
      return false;
    }
    if (decl.section != Section::kVar) {
      d_.error(decl.loc, std::string("function block instances are declared in VAR, not in ") +
                             section_word(decl.section));
      return false;
    }
    // This catches indirect cycles too. If A holds a B and B holds an A, then declaring A declares
    // B, which meets A with `declaring` still set. The test must precede declare_pou, which
    // returns without a message for a POU in progress.
    if (fb->declaring || fb == &pou_) {
      d_.error(decl.type.loc, "function block " + fb->name + " contains itself");
      return false;
    }
    // The block's own variables must exist before member_initialisers looks them up by name.
    declare_pou(model_, *fb, d_);
    if (fb->ast->library) fb->used = true;
    v->type.base = Base::kInstance;
    v->type.pou = fb;
    // A wrong member value does not reject the instance: the message is given and the instance is
    // still added.
    if (decl.init) member_initialisers(*decl.init, *fb, v);
    return true;
  }

  // T1 : TON := (PT := T#1s): the initial values of the instance's inputs, outputs and variables;
  // each wrong one is reported at its place and left out.
  void member_initialisers(const Expr& init, const PouInfo& fb, VarInfo* v) {
    if (init.kind != ExprKind::kStructInit) {
      d_.error(init.loc, "a function block instance is initialised with (NAME := value, ...)");
      return;
    }
    std::vector<std::string> given;
    for (const Argument& a : init.arguments) {
      const VarInfo* member = a.name.empty() ? nullptr : fb.find(a.name);
      // A positional argument has no name to point at, so its value's place is used.
      const Loc& where = a.name.empty() ? a.value->loc : a.name_loc;
      if (a.name.empty() || a.output) {
        d_.error(where, "an initial value of " + fb.name + " is given as NAME := value");
      } else if (member && member->section == Section::kInOut) {
        d_.error(where, "'" + a.name + "' is a VAR_IN_OUT of " + fb.name +
                            " and has no initial value; it is connected in each call");
      } else if (!member || member->constant || member->section == Section::kTemp) {
        std::vector<std::string> names;
        for (const VarInfo& m : fb.vars) {
          if (!m.constant && m.section != Section::kInOut && m.section != Section::kTemp)
            names.push_back(m.name);
        }
        d_.error(where, fb.name + " has no variable '" + a.name + "' to initialise" +
                            suggestion(a.name, names));
      } else if (member->type.base == Base::kInstance) {
        d_.error(where, "'" + a.name + "' is a block instance inside " + fb.name +
                            "; only its values can be initialised here");
      } else if (std::find(given.begin(), given.end(), a.name) != given.end()) {
        d_.error(where, "'" + a.name + "' is initialised twice");
      } else {
        // The name is recorded before its value is checked, so a second value for the same member
        // is reported as a duplicate even when the first was wrong.
        given.push_back(a.name);
        Value value;
        if (initial_of(*a.value, member->type, a.name, &value))
          v->member_inits.push_back({member->cpp, storage_form(value.code, member->type)});
      }
    }
  }

  // The initial value of a variable of type t; false (reported) when it is not a constant of the
  // type.
  bool initial_of(const Expr& init, const Type& t, const std::string& name, Value* value) {
    *value = lowering_.expr(init);
    if (value->type.base == Base::kError ||
        !lowering_.convert(*value, t, init.loc, " (initial value of '" + name + "')"))
      return false;
    // convert accepts a STRING of any length, because the bases are equal, so the length of a
    // literal is checked here. 'ABCD' for a STRING[3] is reported as 4 characters, yet the result
    // is still true and the value is kept.
    if (t.base == Base::kString && init.kind == ExprKind::kString &&
        static_cast<int>(init.str.size()) > t.length) {
      d_.error(init.loc, "initial value has " + std::to_string(init.str.size()) +
                             " characters, more than " + type_name(t) + " holds");
    }
    return true;
  }

  // Suggestions are drawn from the elementary types and the function blocks, since a PROGRAM or
  // FUNCTION cannot be the type of a variable.
  void unknown_type(const TypeRef& ref) {
    std::vector<std::string> names = elementary_type_names();
    for (const auto& p : model_.pous) {
      if (p->kind == PouKind::kFunctionBlock) names.push_back(p->name);
    }
    d_.error(ref.loc, "unknown type '" + ref.name + "'" + suggestion(ref.name, names));
  }

  // The initial value in storage form (the type's default without one); a CONSTANT's value.
  void initial_value(const VarDecl& decl, VarInfo* v) {
    // For arrays and structures the parsed values are collected in v->init, and the expression is
    // built from it whether or not an initial value was written.
    if (is_aggregate(v->type)) {
      if (decl.init) lowering_.initial_value_of(*decl.init, v->type, &v->init, decl.name);
      v->init_code = initial_value_expression(v->type, &v->init);
      return;
    }
    Value init;
    // This is false both without an initial value and after a reported one; either way the
    // variable falls back to its type's default.
    bool has_init = decl.init && initial_of(*decl.init, v->type, decl.name, &init);
    v->init_code = has_init ? storage_form(init.code, v->type) : default_storage(v->type);
    if (v->constant) {
      v->constant_value = init;
      // A constant whose value failed gets the type kError, so that expressions using it are not
      // judged by a made-up value.
      if (!has_init) v->constant_value.type = type_of(Base::kError);
    }
  }

  Model& model_;
  PouInfo& pou_;
  Diagnostics& d_;
  Lowering lowering_;
};

}  // namespace

// Declares a POU at most once and may be called repeatedly. Instances lead back here through
// instance_type, so a block's members are declared before the POU that holds it is finished.
void declare_pou(Model& model, PouInfo& pou, Diagnostics& d) {
  if (pou.declared) return;
  if (pou.declaring) return;  // a cycle; reported where the instance is declared
  // Set before run and cleared after it, so the flag covers the nested declarations; instance_type
  // relies on it to detect a block that contains itself.
  pou.declaring = true;
  Declarer(model, pou, d).run();
  pou.declaring = false;
  // Set even when errors were reported, so a second call does not repeat the messages or add the
  // variables again.
  pou.declared = true;
}

}  // namespace stc
