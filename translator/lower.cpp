/*
 * Builds the C++ text of one POU. Declarations are resolved first, because the text is put
 * together from the types, C++ names and initial values they yield; a function then becomes one
 * C++ function, and another kind of POU an _init__ and a _body__ that work on its record through
 * self. Statements are lowered by block() into the shared buffer out_, which has to be emptied
 * before each body and is joined on behind the declarations. Constant expressions of the
 * configuration go through the same Lowering, with an empty POU and in constant mode.
 */
#include "translator/lower.h"

#include "translator/lowering.h"

namespace stc {

std::string Lowering::function_code() {
  std::string code = function_prototype(pou_) + " {\n";
  const bool result = has_result(pou_);
  if (result) {
    code += "  " + storage_type(pou_.result.base) + " result__ = " + default_storage(pou_.result) +
            ";\n";
  }
  // Inputs, outputs and in-outs are already parameters of the prototype, and an external is the
  // global's own cell. What is left becomes a C++ local, initialised anew on each call.
  for (const VarInfo& v : pou_.vars) {
    if (!stored(v) || v.section == Section::kInput || v.section == Section::kOutput ||
        v.section == Section::kInOut || v.section == Section::kExternal)
      continue;
    code += "  " + value_cpp(v.type) + " " + v.cpp + " = " + v.init_code + ";\n";
  }
  // The prototype passes an input without a pointer, so the forced marks are cleared in the
  // function's own parameter.
  for (const VarInfo& v : pou_.vars) {
    if (v.section == Section::kInput && is_aggregate(v.type))
      code += "  clear_forced(" + v.cpp + ");\n";
  }
  for (const VarInfo& v : pou_.vars) {
    if (v.section != Section::kOutput) continue;
    // The cells of an aggregate output are the caller's: its forced ones keep their values.
    if (is_aggregate(v.type))
      code += "  copy_cells(*" + v.cpp + ", " + v.init_code + ");\n";
    else
      code += "  *" + v.cpp + " = " + v.init_code + ";\n";
  }
  out_.clear();
  block(pou_.ast->body);
  code += out_;
  if (result) code += "  return result__;\n";
  return code + "}\n";
}

std::string Lowering::init_code() {
  std::string code =
      "ORL_API void " + pou_.name + "_init__(" + pou_.cpp + "* self, BOOL retain) {\n";
  for (const VarInfo& v : pou_.vars) {
    if (!stored(v) || v.section == Section::kTemp || v.section == Section::kExternal) continue;
    // A variable's own RETAIN wins; otherwise the caller's `retain` is handed down, so it reaches
    // nested instances too.
    if (v.type.base == Base::kInstance) {
      code += "  " + v.type.pou->name + "_init__(&self->" + v.cpp + ", " +
              (v.retain ? "TRUE_VALUE" : "retain") + ");\n";
      // Must follow the instance's _init__ call, which sets the block's own initial values; these
      // replace them.
      for (const auto& [member, value] : v.member_inits)
        code += "  self->" + v.cpp + "." + member + ".value = " + value + ";\n";
    } else if (v.section == Section::kInOut) {
      // Tested before is_aggregate: an in-out array or structure is also just a pointer in the
      // record, with no cells of its own to initialise.
      code += "  self->" + v.cpp + ".value = nullptr;\n";
    } else if (is_aggregate(v.type)) {
      code += init_statements("self->" + v.cpp, v.type, &v.init, v.retain ? "TRUE_VALUE" : "retain",
                              "  ");
    } else {
      code += "  init_cell(self->" + v.cpp + ", " + v.init_code + ", " +
              (v.retain ? "TRUE_VALUE" : "retain") + ");\n";
    }
  }
  return code + "}\n";
}

std::string Lowering::body_code() {
  std::string code = "ORL_API void " + pou_.name + "_body__(" + pou_.cpp + "* self) {\n";
  if (pou_.kind == PouKind::kFunctionBlock) {
    // Every function block needs EN and ENO among its variables, as both are dereferenced
    // unchecked. With EN false the body is skipped, so the other outputs keep their last values.
    const std::string en = pou_.find("EN")->cpp, eno = pou_.find("ENO")->cpp;
    code += "  if (!self->" + en + ".value) {\n    if (!is_forced(self->" + eno + ")) self->" +
            eno + ".value = FALSE_VALUE;\n    return;\n  }\n";
    code += "  if (!is_forced(self->" + eno + ")) self->" + eno + ".value = TRUE_VALUE;\n";
  }
  for (const VarInfo& v : pou_.vars) {
    if (v.section == Section::kTemp && stored(v)) {
      code += "  " + value_cpp(v.type) + " " + v.cpp + " = " + v.init_code + ";\n";
    }
  }
  out_.clear();
  block(pou_.ast->body);
  return code + out_ + "}\n";
}

bool has_result(const PouInfo& function) { return !function.ast->result.name.empty(); }

std::string function_prototype(const PouInfo& pou) {
  std::string code =
      "static " + (has_result(pou) ? storage_type(pou.result.base) : "void") + " " + pou.cpp + "(";
  bool first = true;
  for (const VarInfo& v : pou.vars) {
    if (v.section != Section::kInput && v.section != Section::kOutput &&
        v.section != Section::kInOut)
      continue;
    code += first ? "" : ", ";
    first = false;
    if (v.section == Section::kInput)
      code += value_cpp(v.type) + " " + v.cpp;
    else
      code += value_cpp(v.type) + "* " + v.cpp;
  }
  return code + ")";
}

void lower_pou(Model& model, PouInfo& pou, Diagnostics& d) {
  declare_pou(model, pou, d);
  Lowering lowering(model, pou, d);
  if (pou.kind == PouKind::kFunction) {
    // Without a resolved result type no prototype can be written, so pou.code is left unset. A
    // function declared without a result passes.
    if (pou.result.base == Base::kError && has_result(pou)) return;
    pou.code = lowering.function_code();
  } else {
    pou.code = lowering.init_code() + "\n" + lowering.body_code();
  }
  // Held until the units are written: without the room that appending left in it (about as much
  // again in a large body).
  pou.code.shrink_to_fit();
}

Value configuration_constant(Model& model, const Expr& expr, Diagnostics& d) {
  PouInfo none;
  Pou empty;
  none.ast = &empty;
  Lowering lowering(model, none, d);
  lowering.constant_mode = true;
  return lowering.expr(expr);
}

bool constant_time(Model& model, const Expr& expr, Diagnostics& d, int64_t* ns) {
  Value v = configuration_constant(model, expr, d);
  // The error has been reported already, so no second message is added.
  if (v.type.base == Base::kError) return false;
  if (v.type.base != Base::kTime || !v.is_const) {
    d.error(expr.loc, "the task INTERVAL must be a TIME literal such as T#20ms");
    return false;
  }
  *ns = static_cast<int64_t>(v.int_value);
  return true;
}

}  // namespace stc
