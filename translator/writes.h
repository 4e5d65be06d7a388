// Which variables the program writes, for the variable list's `written` column: the lowering
// records every write it emits (Lowering::note_write), and the rule below marks the rows.
#pragma once

#include "translator/model.h"

namespace stc {

// Whether the program writes the variable v of pou, the program or a block embedded in it:
// every variable inside a block instance (its code or its caller writes it), every VAR_OUTPUT,
// and every variable the code writes (an assignment, an output or in-out connection, a FOR).
bool written_by_program(const PouInfo& pou, const VarInfo& v);

// Notes in the globals' record the globals that POUs write through their VAR_EXTERNAL.
void note_external_writes(const Model& model, PouInfo& globals);

}  // namespace stc
