// Declarations: the variables of a POU with their types and initial values.
#include "translator/library.h"
#include "translator/lowering.h"

namespace stc {

void declare_pou(Model& model, PouInfo& pou, Diagnostics& d) {
  if (pou.declared) return;
  if (pou.declaring) return;  // a cycle; reported where the instance is declared
  pou.declaring = true;
  Lowering lowering(model, pou, d);
  lowering.constant_mode = true;
  const Pou& ast = *pou.ast;
  if (pou.kind == PouKind::kFunctionBlock) {
    for (const char* implicit : {"EN", "ENO"}) {
      VarInfo v;
      v.name = implicit;
      v.loc = ast.loc;
      v.type = type_of(Base::kBool);
      v.section = implicit[2] == 'O' ? Section::kOutput : Section::kInput;
      v.implicit = true;
      v.cpp = pou.external ? v.name : "v_" + v.name;
      v.init_code = "TRUE_VALUE";
      pou.add_var(v);
    }
  }
  if (pou.kind == PouKind::kFunction) {
    Base b;
    if (!elementary_by_name(ast.result.name, &b)) {
      d.error(ast.result.loc,
              "the result of a FUNCTION must be an elementary type, not '" + ast.result.name + "'");
      pou.result = type_of(Base::kError);
    } else {
      pou.result = type_of(b);
      if (b == Base::kString && ast.result.string_length > 0)
        pou.result.length = ast.result.string_length;
    }
  }
  for (const VarDecl& decl : ast.vars) {
    VarInfo v;
    v.name = decl.name;
    v.loc = decl.loc;
    v.section = decl.section;
    v.retain = decl.retain;
    v.constant = decl.constant;
    v.cpp = pou.external ? v.name : "v_" + v.name;
    bool duplicate =
        pou.find(decl.name) != nullptr || (pou.kind == PouKind::kFunction && decl.name == pou.name);
    if (duplicate) {
      d.error(decl.loc, (decl.name == "EN" || decl.name == "ENO")
                            ? "EN and ENO are declared implicitly in every function block"
                            : "'" + decl.name + "' is declared twice in " + pou.name);
      continue;
    }
    Base named_type;
    if (elementary_by_name(decl.name, &named_type)) {
      d.error(decl.loc, "'" + decl.name + "' is a type name; choose another variable name");
      continue;
    }
    if (model.find(decl.name)) {
      d.error(decl.loc, "'" + decl.name + "' is the name of a POU; choose another variable name");
      continue;
    }
    Base b;
    if (elementary_by_name(decl.type.name, &b)) {
      v.type = type_of(b);
      if (decl.type.string_length >= 0) {
        if (b != Base::kString) {
          d.error(decl.type.loc, "only STRING takes a length");
        } else if (decl.type.string_length < 1 || decl.type.string_length > 126) {
          d.error(decl.type.loc, "STRING length " + std::to_string(decl.type.string_length) +
                                     " is out of range: a STRING holds 1 to 126 characters");
        } else {
          v.type.length = decl.type.string_length;
        }
      }
    } else if (PouInfo* fb = model.find(decl.type.name)) {
      if (fb->kind != PouKind::kFunctionBlock) {
        d.error(decl.type.loc, "'" + decl.type.name + "' is a " +
                                   (fb->kind == PouKind::kProgram ? "PROGRAM" : "FUNCTION") +
                                   "; only function blocks can be instantiated");
        continue;
      }
      if (pou.kind == PouKind::kFunction) {
        d.error(decl.type.loc, "a FUNCTION cannot hold function block instances");
        continue;
      }
      if (decl.section != Section::kVar) {
        d.error(decl.loc, std::string("function block instances are declared in VAR, not in ") +
                              section_word(decl.section));
        continue;
      }
      if (fb->declaring || fb == &pou) {
        d.error(decl.type.loc, "function block " + fb->name + " contains itself");
        continue;
      }
      declare_pou(model, *fb, d);
      if (fb->ast->library) fb->used = true;
      v.type.base = Base::kInstance;
      v.type.pou = fb;
      if (decl.init)
        d.error(decl.init->loc, "initial values of function block instances are not supported");
      pou.add_var(v);
      continue;
    } else {
      std::vector<std::string> names = elementary_type_names();
      for (const auto& p : model.pous) {
        if (p->kind == PouKind::kFunctionBlock) names.push_back(p->name);
      }
      d.error(decl.type.loc,
              "unknown type '" + decl.type.name + "'" + suggestion(decl.type.name, names));
      continue;
    }
    if (v.retain && (pou.kind == PouKind::kFunction || v.section == Section::kTemp)) {
      d.error(decl.loc,
              "RETAIN is not possible for " + std::string(pou.kind == PouKind::kFunction
                                                              ? "the variables of a FUNCTION"
                                                              : "VAR_TEMP"));
    }
    if (v.constant && !decl.init) {
      d.error(decl.loc, "CONSTANT '" + decl.name + "' needs an initial value");
      continue;
    }
    if (decl.init && v.section == Section::kInOut) {
      d.error(decl.init->loc, "a VAR_IN_OUT has no initial value");
    }
    Value init;
    bool has_init = false;
    if (decl.init) {
      init = lowering.expr(*decl.init);
      has_init =
          init.type.base != Base::kError &&
          lowering.convert(init, v.type, decl.init->loc, " (initial value of '" + decl.name + "')");
      if (has_init && v.type.base == Base::kString && decl.init->kind == ExprKind::kString &&
          static_cast<int>(decl.init->str.size()) > v.type.length) {
        d.error(decl.init->loc, "initial value has " + std::to_string(decl.init->str.size()) +
                                    " characters, more than " + type_name(v.type) + " holds");
      }
    }
    v.init_code = has_init ? storage_form(init.code, v.type) : default_storage(v.type);
    if (v.constant) {
      v.constant_value = init;
      if (!has_init) v.constant_value.type = type_of(Base::kError);
    }
    pou.add_var(v);
  }
  pou.declaring = false;
  pou.declared = true;
}

}  // namespace stc
