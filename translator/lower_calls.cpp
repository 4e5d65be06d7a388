// Calls of functions: the argument binder and the calls of user functions.
#include "translator/library.h"
#include "translator/lowering.h"

namespace stc {

Value Lowering::call(const Expr& e, bool as_statement) {
  Enable enable;
  if (!enable_arguments(e, &enable)) return error_value();
  Value v = function_call(e, as_statement);
  if (v.type.base == Base::kError || (!enable.en && !enable.eno)) return v;
  return enabled_call(e, v, enable, as_statement);
}

// The EN and ENO arguments of a function call, which no function declares: EN given with := and
// ENO connected with =>.
bool Lowering::enable_arguments(const Expr& call, Enable* out) {
  bool ok = true;
  for (const Argument& a : call.arguments) {
    if (a.name != "EN" && a.name != "ENO") continue;
    const bool eno = a.name == "ENO";
    if (a.output != eno) {
      error(a.name_loc, eno ? "ENO is an output of " + call.text + ": connect it with =>"
                            : "EN is an input of " + call.text + ": give it with :=");
      ok = false;
    }
    (eno ? out->eno : out->en) = &a;
  }
  return ok;
}

// The call under EN: when EN is FALSE it does not run (nor are its arguments evaluated), ENO
// becomes FALSE and the result is its type's default value (0, FALSE, T#0s, ''); otherwise ENO
// becomes TRUE after the call.
Value Lowering::enabled_call(const Expr& call, Value v, const Enable& enable, bool as_statement) {
  std::string en = "true";
  if (enable.en && !condition(*enable.en->value, "EN of " + call.text, &en)) return error_value();
  std::string eno_true, eno_false;
  if (enable.eno) {
    Access target = resolve(*enable.eno->value);
    if (target.kind == Access::kNone) return error_value();
    if (target.kind == Access::kConstant || target.kind == Access::kInstance || !target.writable) {
      error(enable.eno->value->loc,
            "'" + describe(*enable.eno->value) + "' cannot receive " + call.text + ".ENO" +
                (target.read_only_reason.empty() ? "" : ": " + target.read_only_reason));
      return error_value();
    }
    if (assigns_control(target, *enable.eno->value)) return error_value();
    Value yes = make(Base::kBool, "TRUE_VALUE"), no = make(Base::kBool, "FALSE_VALUE");
    if (!convert(yes, target.type, enable.eno->value->loc, " (ENO of " + call.text + ")") ||
        !convert(no, target.type, enable.eno->value->loc, ""))
      return error_value();
    eno_true = " " + store(target, yes.code);
    eno_false = " " + store(target, no.code);
  }
  if (as_statement && v.type.base == Base::kNoResult) {
    return make(Base::kNoResult, "[&]() { if (!(" + en + ")) {" + eno_false + " return; } " +
                                     v.code + ";" + eno_true + " }()");
  }
  settle(v, Base::kDint);
  const std::string t = expression_type(v.type.base);
  const std::string fallback = read_storage(default_storage(v.type), v.type);
  const std::string result = "called" + std::to_string(temporaries_++) + "__";
  Value r = v;
  r.is_const = false;
  r.code = "[&]() -> " + t + " { if (!(" + en + ")) {" + eno_false + " return " + fallback +
           "; } const " + t + " " + result + " = " + v.code + ";" + eno_true + " return " + result +
           "; }()";
  return r;
}

Value Lowering::function_call(const Expr& e, bool as_statement) {
  const std::string& name = e.text;
  if (!e.operands.empty()) {
    error(e.loc, "a call of the instance '" + describe(*e.operands[0]) +
                     "' is a statement of its own, not a value");
    return error_value();
  }
  if (const VarInfo* v = pou_.find(name)) {
    if (v->type.base == Base::kInstance) {
      error(e.loc, "a call of the instance '" + name + "' is a statement of its own, not a value");
    } else {
      error(e.loc, "'" + name + "' is a variable, not a function");
    }
    return error_value();
  }
  if (PouInfo* f = model_.find(name)) {
    if (f->kind == PouKind::kFunction) return user_function_call(*f, e, as_statement);
    error(e.loc, "'" + name + "' is a " +
                     (f->kind == PouKind::kProgram ? "PROGRAM" : "FUNCTION_BLOCK") +
                     "; declare an instance of it and call the instance");
    return error_value();
  }
  bool known = false;
  Value v = standard_call(e, &known);
  if (known) return v;
  std::vector<std::string> candidates = standard_function_names();
  for (const auto& p : model_.pous) {
    if (p->kind == PouKind::kFunction) candidates.push_back(p->name);
  }
  // A call statement may have meant an instance of the POU as well.
  for (const VarInfo& v : pou_.vars) {
    if (v.type.base == Base::kInstance) candidates.push_back(v.name);
  }
  error(e.loc, "'" + name + "' is neither a function nor a declared instance" +
                   suggestion(name, candidates));
  return error_value();
}

// A call is formal (NAME := value, NAME => variable) or positional throughout, whatever it calls;
// reports each argument of the other kind.
bool Lowering::one_call_style(const Expr& call) {
  bool ok = true;
  for (const Argument& a : call.arguments) {
    if (a.name.empty() != call.arguments[0].name.empty()) {
      error(a.name.empty() ? a.value->loc : a.name_loc,
            "do not mix formal (NAME := value) and positional arguments in a call of " + call.text);
      ok = false;
    }
  }
  return ok;
}

Value Lowering::user_function_call(PouInfo& f, const Expr& e, bool as_statement) {
  declare(f);
  if (!has_result(f) && !as_statement) {
    error(e.loc, "FUNCTION " + f.name +
                     " has no result; call it as a statement of its own, not in an expression");
    return error_value();
  }
  pou_.calls.push_back({&f, e.loc});
  std::vector<const VarInfo*> params;
  for (const VarInfo& v : f.vars) {
    if (v.section == Section::kInput || v.section == Section::kOutput ||
        v.section == Section::kInOut) {
      params.push_back(&v);
    }
  }
  std::vector<Parameter> bound;
  for (const VarInfo* p : params)
    bound.push_back({p->name, p->section, p->section != Section::kOutput});
  std::vector<const Argument*> given;
  if (!bind_arguments(e, f.name, bound, &given)) return error_value();
  std::string code;
  bool ok = true;
  for (size_t j = 0; j < params.size(); ++j) {
    std::string argument;
    ok = function_argument(f, *params[j], given[j], e, &argument) && ok;
    code += (j ? ", " : "") + argument;
  }
  if (!ok) return error_value();
  if (!has_result(f)) return make(Base::kNoResult, f.cpp + "(" + code + ")");
  Value r;
  r.type = f.result;
  r.code = read_storage(f.cpp + "(" + code + ")", f.result);
  return r;
}

// Each argument of a call to a parameter, for functions, blocks and standard functions alike:
// positional ones fill the positional parameters in order, formal ones go by name. Reports a call
// that mixes the two, too many arguments, an unknown name, a parameter given twice, and an output
// given with := or an input connected with =>.
bool Lowering::bind_arguments(const Expr& call, const std::string& callee,
                              const std::vector<Parameter>& params,
                              std::vector<const Argument*>* slots) {
  slots->assign(params.size(), nullptr);
  if (!one_call_style(call)) return false;
  bool ok = true;
  size_t positional = 0;
  for (const Argument& a : call.arguments) {
    size_t slot = params.size();
    if (a.name.empty()) {
      while (positional < params.size() && !params[positional].positional) ++positional;
      slot = positional++;
      if (slot >= params.size()) {
        error(a.value->loc, "too many arguments for " + callee);
        return false;
      }
    } else {
      std::vector<std::string> names;
      for (size_t j = 0; j < params.size(); ++j) {
        if (params[j].name == a.name) slot = j;
        names.push_back(params[j].name);
      }
      if (slot == params.size() && (a.name == "EN" || a.name == "ENO")) continue;  // of a call
      if (slot == params.size()) {
        error(a.name_loc,
              callee + " has no parameter '" + a.name + "'" + suggestion(a.name, names));
        ok = false;
        continue;
      }
    }
    if ((*slots)[slot]) {
      error(a.name.empty() ? a.value->loc : a.name_loc,
            "parameter '" + params[slot].name + "' given twice");
      ok = false;
      continue;
    }
    bool is_output = params[slot].section == Section::kOutput;
    if (!a.name.empty() && a.output != is_output) {
      error(a.name_loc, "'" + a.name + "' is " +
                            (is_output ? "an output of " + callee + ": connect it with =>"
                                       : "an input of " + callee + ": give it with :="));
      ok = false;
      continue;
    }
    (*slots)[slot] = &a;
  }
  return ok;
}

// The C++ argument for one parameter: an input's value (its initial value when not given), an
// output's or in-out's address (a scratch value for an output left open).
bool Lowering::function_argument(const PouInfo& f, const VarInfo& p, const Argument* a,
                                 const Expr& e, std::string* code) {
  if (p.section == Section::kInput) {
    if (!a) {
      *code = p.init_code;
      return true;
    }
    Value v = expr(*a->value);
    if (!convert(v, p.type, a->value->loc, " (input '" + p.name + "' of " + f.name + ")"))
      return false;
    *code = saturated(p.type, storage_form(v.code, p.type));
    if (p.type.base == Base::kString && p.type.length < 126)
      *code = "st::cut_string(" + *code + ", " + std::to_string(p.type.length) + ")";
    return true;
  }
  if (!a) {
    if (p.section == Section::kInOut) {
      error(e.loc, "VAR_IN_OUT '" + p.name + "' of " + f.name + " must be connected");
      return false;
    }
    *code = "st::discard<" + value_cpp(p.type) + ">()";
    return true;
  }
  return pointer_to(*a->value, p, f, code);
}

// The address a function writes an output or in-out through.
bool Lowering::pointer_to(const Expr& target, const VarInfo& p, const PouInfo& f,
                          std::string* pointer, int* cut_to) {
  Access a = resolve(target);
  if (a.kind == Access::kNone) return false;
  if (a.kind == Access::kConstant || a.kind == Access::kInstance || !a.writable) {
    error(target.loc, "'" + describe(target) + "' cannot receive " + f.name + "." + p.name +
                          (a.read_only_reason.empty() ? "" : ": " + a.read_only_reason));
    return false;
  }
  if (a.bit >= 0) {
    error(target.loc, "the bit '" + describe(target) + "' cannot receive " + f.name + "." + p.name +
                          " (it has no address of its own); connect a BOOL variable");
    return false;
  }
  if (assigns_control(a, target)) return false;
  note_write(a, target.loc);
  // A function's output may go to a variable its type widens to, as a block's output may.
  bool widened = f.kind == PouKind::kFunction && p.section == Section::kOutput &&
                 a.type.base != p.type.base && is_elementary(p.type.base) &&
                 !is_temporal(p.type.base) && widens(p.type.base, a.type.base);
  bool derived = is_aggregate(p.type) || is_enum(p.type) || is_aggregate(a.type);
  if ((derived ? !same_type(a.type, p.type) : a.type.base != p.type.base) && !widened) {
    error(target.loc, "type mismatch: " + f.name + "." + p.name + " is " + type_name(p.type) +
                          " and '" + describe(target) + "' is " + type_name(a.type) +
                          (p.section == Section::kOutput
                               ? "; an output connects to a variable its type widens to"
                               : "; in-outs connect to variables of their own type"));
    return false;
  }
  switch (a.kind) {
    case Access::kCell:
      *pointer =
          p.section == Section::kOutput ? "st::output_of(" + a.code + ")" : "&" + a.code + ".value";
      break;
    case Access::kInOut:
      *pointer = a.code + ".value";
      break;
    case Access::kLocal:
      *pointer = "&" + a.code;
      break;
    case Access::kPointer:
      *pointer = a.code;
      break;
    case Access::kAggregate:
      *pointer = "&" + a.code;
      break;
    default:
      return false;
  }
  if (widened) {
    *pointer = "st::Widened<" + storage_type(p.type.base) + ", " + storage_type(a.type.base) +
               ">{" + *pointer + "}";
  }
  // A shorter STRING than the parameter's is cut to its length once the callee wrote it.
  if (a.type.base == Base::kString && a.type.length < p.type.length) {
    if (f.kind == PouKind::kFunction)
      *pointer = "st::StringTarget{" + *pointer + ", " + std::to_string(a.type.length) + "}";
    else if (cut_to)
      *cut_to = a.type.length;
  }
  return true;
}

// Arguments of a standard function in parameter order; formal names are matched against
// the row's parameters (extensible functions: IN1, IN2, ... or IN0, IN1, ... after a named head).
Lowering::Args Lowering::standard_args(const Expr& call, const StandardFunction& f) {
  Args args;
  bool formal = !call.arguments.empty() && !call.arguments[0].name.empty();
  const bool extensible = f.extensible != nullptr;
  std::vector<std::string> names = f.params;
  if (extensible) {
    // The head (K of MUX), then as many inputs as given, numbered from the first index.
    const std::string prefix = f.extensible;
    size_t head = 0;
    while (head < names.size() &&
           (names[head].rfind(prefix, 0) != 0 || names[head].size() == prefix.size()))
      ++head;
    size_t inputs = std::max(f.params.size(), call.arguments.size()) - head;
    names.resize(head);
    for (size_t k = 0; k < inputs; ++k) names.push_back(prefix + std::to_string(f.first_index + k));
  }
  std::vector<Parameter> params;
  for (const std::string& n : names) params.push_back({n, Section::kInput, true});
  std::vector<const Argument*> slots;
  args.ok = bind_arguments(call, call.text, params, &slots);
  if (!args.ok) return args;
  for (size_t j = 0; j < slots.size(); ++j) {
    if (!slots[j]) {
      if (extensible && j >= 2 && formal) break;
      error(call.loc, call.text + " needs its argument " + names[j]);
      args.ok = false;
      return args;
    }
    args.values.push_back(expr(*slots[j]->value));
    args.locs.push_back(slots[j]->value->loc);
    if (args.values.back().type.base == Base::kError) args.ok = false;
  }
  return args;
}

}  // namespace stc
