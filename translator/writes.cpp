#include "translator/writes.h"

#include "translator/lowering.h"

namespace stc {

// Only the POU's own variables are recorded: a member of an instance (T1.IN := X) is inside the
// instance, which counts as written as a whole.
void Lowering::note_write(const Access& a, const Loc& where) {
  if (a.var && pou_.find(a.var->name) == a.var) pou_.writes.emplace(a.var->name, where);
}

bool written_by_program(const PouInfo& pou, const VarInfo& v) {
  return pou.kind != PouKind::kProgram || v.section == Section::kOutput ||
         pou.writes.count(v.name) > 0;
}

void note_external_writes(const Model& model, PouInfo& globals) {
  for (const auto& pou : model.pous) {
    for (const auto& [name, where] : pou->writes) {
      const VarInfo* v = pou->find(name);
      if (v && v->section == Section::kExternal && globals.find(name))
        globals.writes.emplace(name, where);
    }
  }
}

}  // namespace stc
