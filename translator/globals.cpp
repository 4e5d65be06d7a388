// The globals of the configuration and its resource, and the VAR_EXTERNAL declarations through
// which POUs use them.
#include <set>

#include "translator/configuration.h"
#include "translator/lower.h"
#include "translator/lowering.h"

namespace stc {
namespace {

// A negative string_length means that no length was written: STRING stays as it is, while a length
// of 20 gives STRING[20].
std::string written_type(const TypeRef& t) {
  return t.string_length < 0 ? t.name : t.name + "[" + std::to_string(t.string_length) + "]";
}

// Whether a VAR_EXTERNAL gives the type of its global: elementary types and STRING lengths by
// what they are, derived types (resolved: not null) as types, function blocks by their names.
bool declared_alike(const TypeRef& external, const Type* resolved, const GlobalVar& global) {
  const Type& t = global.var->type;
  // Derived types are settled first, by identity; the comparisons of names below see the rest.
  if (resolved) return same_type(*resolved, t);
  Base b;
  if (elementary_by_name(external.name, &b)) {
    if (t.base != b) return false;
    // A STRING without a length counts as 126 characters, so STRING and STRING[126] agree.
    if (b == Base::kString)
      return (external.string_length < 0 ? 126 : external.string_length) == t.length;
    // A length written after an elementary type other than STRING makes the declarations differ.
    return external.string_length < 0;
  }
  if (t.base == Base::kInstance) return t.pou && t.pou->name == external.name;
  return global.declared->name == external.name &&
         global.declared->string_length == external.string_length;
}

}  // namespace

// Turns each list of globals into a scope that is declared like a PROGRAM, then enters its
// variables in model.globals. This has to run before declare_global_use looks names up there. The
// declarations are moved out of the configuration, so its lists must not be read for them
// afterwards.
void ConfigurationPlan::declare_globals(Model& model, Configuration& c, Diagnostics& d) {
  // Shared by both scopes: a resource's global may not repeat a name of the configuration.
  std::set<std::string> seen;
  auto make_scope = [&](std::vector<VarDecl>& decls, const std::string& name,
                        const std::string& prefix) {
    if (decls.empty()) return;
    auto scope = std::make_unique<GlobalScope>();
    for (VarDecl& decl : decls) {
      if (!seen.insert(decl.name).second) {
        d.error(decl.loc, "the global '" + decl.name + "' is declared twice");
        continue;
      }
      decl.section = Section::kVar;  // a variable of the globals' record
      scope->ast.vars.push_back(std::move(decl));
    }
    scope->ast.kind = PouKind::kProgram;
    scope->ast.name = name;
    scope->ast.loc = c.loc;
    // info points into the same heap object, whose address stays the same when the owning pointer
    // moves into scopes_.
    scope->info.ast = &scope->ast;
    scope->info.name = name;  // two underscores: no name of the source meets it
    scope->info.cpp = "p_" + name;
    scope->instance = name;
    scope->prefix = prefix;
    scopes_.push_back(std::move(scope));
  };
  make_scope(c.globals, "CONFIG__GLOBALS", c.name + ".");
  make_scope(c.resource_globals, "RES0__GLOBALS", c.name + "." + c.resource_name + ".");
  for (auto& scope : scopes_) {
    declare_pou(model, scope->info, d);
    scope->info.code = Lowering(model, scope->info, d).init_code();
    for (const VarInfo& v : scope->info.vars) {
      const TypeRef* declared = nullptr;
      for (const VarDecl& decl : scope->ast.vars) {
        if (decl.name == v.name) declared = &decl.type;
      }
      // The map keeps pointers to the variable and its declared type, so the scope's lists must
      // not grow or shrink after this.
      model.globals[v.name] = {&v, declared, scope->instance + "." + v.cpp};
    }
  }
}

// Resolves a VAR_EXTERNAL to its global and adds it to the POU. An unknown name or a different
// type adds nothing; a forbidden initial value or RETAIN is reported, but the variable is still
// added, so its uses do not fail as well.
void declare_global_use(Model& model, PouInfo& pou, const VarDecl& decl, const Type* resolved,
                        Diagnostics& d) {
  if (decl.section == Section::kGlobal) {
    d.error(decl.loc,
            "VAR_GLOBAL belongs in the CONFIGURATION or its RESOURCE; a POU uses a "
            "global through VAR_EXTERNAL");
    return;
  }
  auto found = model.globals.find(decl.name);
  if (found == model.globals.end()) {
    std::vector<std::string> names;
    for (const auto& [name, global] : model.globals) names.push_back(name);
    d.error(decl.loc, "no VAR_GLOBAL named '" + decl.name + "'" + suggestion(decl.name, names));
    return;
  }
  const GlobalVar& global = found->second;
  if (!declared_alike(decl.type, resolved, global)) {
    d.error(decl.type.loc, "VAR_EXTERNAL '" + decl.name + "' is declared " +
                               written_type(decl.type) + ", but the global is " +
                               written_type(*global.declared));
    return;
  }
  if (decl.init) {
    d.error(decl.init->loc, "a VAR_EXTERNAL takes its initial value from the VAR_GLOBAL");
  }
  if (decl.retain) d.error(decl.loc, "RETAIN is declared at the VAR_GLOBAL, not at a VAR_EXTERNAL");
  VarInfo v = *global.var;  // its type, and the value of a CONSTANT
  v.loc = decl.loc;
  v.section = Section::kExternal;
  // The POU's code reaches the global's own storage through this path, such as CONFIG__GLOBALS.
  // followed by the variable's C++ name.
  v.cpp = global.code;
  // CONSTANT here on a variable global bars writes through this declaration alone. A constant
  // global needs no flag, since the copy carries its constancy.
  v.read_only = decl.constant && !global.var->constant;
  pou.add_var(v);
}

}  // namespace stc
