// Statements.
#include <map>
#include <set>

#include "orlinta/interface.h"
#include "translator/coverage.h"
#include "translator/lowering.h"

namespace stc {

namespace {

// The values the labels of one CASE took so far, as disjoint ranges by their first value; a label
// that meets one of them is reported at its own place, naming the label it meets.
class CaseLabelRanges {
 public:
  // False (reported) when [low, high] meets a range of an earlier label.
  bool add(__int128 low, __int128 high, const Loc& where, Diagnostics& d) {
    // Because the stored ranges are disjoint, only the one with the largest start at or below high
    // can meet the new label; anything earlier ends before that one begins. With 1..5 and 10..10
    // stored, adding 4..7 lands on 10, steps back to 1..5 and reports it, since 5 >= 4.
    auto after = ranges_.upper_bound(high);
    if (after != ranges_.begin()) {
      const auto& [first, seen] = *std::prev(after);
      if (seen.high >= low) {
        d.error(where, "CASE label " + text(low, high) + " overlaps the label " +
                           text(first, seen.high) + " at line " + std::to_string(seen.where.line) +
                           ", column " + std::to_string(seen.where.column));
        return false;
      }
    }
    // Reached only without an overlap, so the ranges stay disjoint and no entry is overwritten.
    // The test above relies on low <= high, which case_statement checks before it calls.
    ranges_[low] = {high, where};
    return true;
  }

 private:
  static std::string text(__int128 low, __int128 high) {
    return low == high ? int_text(low) : int_text(low) + ".." + int_text(high);
  }
  // The start of the range is the map key; the place is kept so that a later label's message can
  // point back to it.
  struct Seen {
    __int128 high;
    Loc where;
  };
  std::map<__int128, Seen> ranges_;
};

}  // namespace

// Emits the statements in source order at the current indent. The braces around them are left to
// the caller.
void Lowering::block(const Block& statements) {
  for (const StmtPtr& s : statements) statement(*s);
}

// Coverage counters (orlinta-stc --coverage) go into the application's own POUs only.
bool Lowering::covering() const { return model_.coverage && !pou_.ast->library; }

// The counter is emitted at the current output position, so callers place this call exactly where
// control must pass to be counted. When covering() is false, nothing is emitted and
// model_.coverage, which may be null, is not touched.
void Lowering::count(const Loc& loc, uint32_t kind, uint32_t branch) {
  if (covering()) line(model_.coverage->count(loc, kind, branch));
}

// On false, *code is left as it was and the caller puts a constant in its place. An expression of
// type kError adds no message here.
bool Lowering::condition(const Expr& e, const std::string& what, std::string* code) {
  Value v = expr(e);
  if (v.type.base == Base::kError) return false;
  if (v.type.base != Base::kBool) {
    error(e.loc, what + " must be BOOL, not " + type_name(v.type));
    return false;
  }
  *code = v.code;
  return true;
}

void Lowering::statement(const Stmt& s) {
  // Counted ahead of the statement's own code, because the code of RETURN, EXIT and CONTINUE
  // leaves at once and a counter after it would not be reached.
  count(s.loc, orlinta::COVERAGE_STATEMENT);
  switch (s.kind) {
    case StmtKind::kAssign:
      return assignment(s);
    case StmtKind::kCall:
      return call_statement(*s.value);
    case StmtKind::kIf: {
      for (size_t i = 0; i < s.branches.size(); ++i) {
        std::string c;
        // A wrong condition becomes false so that the if chain stays well formed and the branch
        // bodies are still lowered, which reports their errors in the same run.
        if (!condition(*s.branches[i].first, i ? "ELSIF condition" : "IF condition", &c))
          c = "false";
        line(std::string(i ? "} else if (" : "if (") + c + ") {");
        ++indent_;
        count(s.loc, orlinta::COVERAGE_BRANCH, static_cast<uint32_t>(i));
        block(s.branches[i].second);
        --indent_;
      }
      // With coverage on, an else arm is emitted even if the source has no ELSE, to count the
      // times no condition held. For an IF with one ELSIF, the branches are 0 and 1, and this arm
      // is 2.
      if (s.has_else || covering()) {
        line("} else {");
        ++indent_;
        count(s.loc, orlinta::COVERAGE_BRANCH, static_cast<uint32_t>(s.branches.size()));
        block(s.body);
        --indent_;
      }
      line("}");
      return;
    }
    case StmtKind::kCase:
      return case_statement(s);
    case StmtKind::kFor:
      return for_statement(s);
    case StmtKind::kWhile: {
      std::string c;
      if (!condition(*s.value, "WHILE condition", &c)) c = "false";
      line("while (" + c + ") {");
      // A plain C++ continue goes to the test in the while head, which is where CONTINUE has to go
      // here.
      loop_body(s.body, s.loc, "continue;");
      line("}");
      // Placed after the closing brace, so it counts ends by the condition and by EXIT alike, but
      // not a RETURN from within the body.
      count(s.loc, orlinta::COVERAGE_BRANCH, 1);
      return;
    }
    case StmtKind::kRepeat: {
      line("do {");
      loop_body(s.body, s.loc, "continue;");  // to the UNTIL condition
      std::string c;
      if (!condition(*s.value, "UNTIL condition", &c)) c = "true";
      line("} while (!(" + c + "));");
      count(s.loc, orlinta::COVERAGE_BRANCH, 1);
      return;
    }
    case StmtKind::kExit:
      if (continue_jumps_.empty()) error(s.loc, "EXIT outside a loop");
      // A break reaches the loop even from within a CASE, because case_statement emits an if chain
      // and no C++ switch. Turning that chain into a switch would make EXIT leave only the CASE.
      line("break;");
      return;
    case StmtKind::kContinue:
      if (continue_jumps_.empty()) {
        error(s.loc, "CONTINUE outside a loop");
        return;
      }
      line(continue_jumps_.back().code);
      // The last entry is the innermost loop. The mark tells for_statement, through the result of
      // loop_body, that the label it offered needs to be emitted.
      continue_jumps_.back().used = true;
      return;
    case StmtKind::kReturn:
      // A function with a result returns what its body has left in result__; any other POU returns
      // without a value.
      line(pou_.kind == PouKind::kFunction && has_result(pou_) ? "return result__;" : "return;");
      return;
  }
}

// A loop's body; its coverage branch 0 counts the rounds, branch 1 (after the loop) its ends.
bool Lowering::loop_body(const Block& body, const Loc& loop, const std::string& continue_jump) {
  // The entry exists only while the body is lowered. An empty list thus means that no loop
  // encloses the statement, which is how EXIT and CONTINUE are checked.
  continue_jumps_.push_back({continue_jump});
  ++indent_;
  count(loop, orlinta::COVERAGE_BRANCH, 0);
  block(body);
  --indent_;
  // Read before the pop, which destroys the entry. True means that some CONTINUE of this very loop
  // used the jump; those of inner loops mark their own entries.
  bool continued = continue_jumps_.back().used;
  continue_jumps_.pop_back();
  return continued;
}

void Lowering::assignment(const Stmt& s) {
  // Both sides are lowered before either is judged, so that errors in the target and in the value
  // come out together.
  Access target = resolve(*s.target);
  Value v = expr(*s.value);
  if (target.kind == Access::kNone || v.type.base == Base::kError) return;
  if (target.kind == Access::kInstance) {
    error(s.target->loc,
          "cannot assign to the function block instance '" + describe(*s.target) + "'");
    return;
  }
  if (!target.writable) {
    error(s.target->loc,
          "cannot assign to '" + describe(*s.target) + "': " + target.read_only_reason);
    return;
  }
  // Tested apart from writable, because a control variable is an ordinary writable variable
  // outside its loop.
  if (assigns_control(target, *s.target)) return;
  if (!convert(v, target.type, s.value->loc, " in the assignment to '" + describe(*s.target) + "'"))
    return;
  // Noted only after the checks have passed, so a rejected assignment counts as no write. The
  // convert call above has brought v to the target's type, as store() expects.
  note_write(target, s.target->loc);
  line(store(target, v.code));
}

// The control variable of an enclosing FOR is written by the loop only; reports a write to it.
bool Lowering::assigns_control(const Access& target, const Expr& where) {
  for (const auto& [code, loc] : for_controls_) {
    if (code == target.code) {
      error(where.loc, "cannot assign to '" + describe(where) +
                           "' inside the FOR loop it controls (line " + std::to_string(loc.line) +
                           ")");
      return true;
    }
  }
  return false;
}

void Lowering::call_statement(const Expr& call) {
  if (!call.operands.empty()) return indexed_call(call);
  // Variables are looked up before functions, so a variable hides a function of the same name and
  // calling it is an error unless it is a block instance.
  if (const VarInfo* v = pou_.find(call.text)) {
    if (v->type.base == Base::kInstance) {
      fb_call(access_of_var(*v), call);
      count(call.loc, orlinta::COVERAGE_CALL);
      return;
    }
    error(call.loc, "'" + call.text + "' is a variable of type " + type_name(v->type) +
                        ", not a function block instance");
    return;
  }
  Value r = this->call(call, true);
  // A call without a result stands as a statement by itself; below, a result that nobody takes is
  // discarded explicitly. A call of type kError emits nothing.
  if (r.type.base == Base::kNoResult) line(r.code + ";");
  if (r.type.base != Base::kError && r.type.base != Base::kNoResult)
    line("static_cast<void>(" + r.code + ");");
}

// A call of a block instance: inputs and in-outs connected before its body runs, outputs copied
// out after it; nothing is emitted when an argument is wrong.
void Lowering::fb_call(const Access& instance, const Expr& call) {
  const PouInfo& fb = *instance.type.pou;
  std::vector<Parameter> params;  // positional: the inputs and in-outs, EN and ENO aside
  std::vector<const VarInfo*> vars;
  for (const VarInfo& v : fb.vars) {
    if (v.section != Section::kInput && v.section != Section::kOutput &&
        v.section != Section::kInOut)
      continue;
    // The vectors params, vars and slots run in parallel: index j stands for the same parameter in
    // the three of them. Other variables of the block are passed over and cannot be bound.
    params.push_back({v.name, v.section, !v.implicit && v.section != Section::kOutput});
    vars.push_back(&v);
  }
  std::vector<const Argument*> slots;
  bool ok = bind_arguments(call, fb.name, params, &slots);
  Connections c;
  // In the order of the arguments, as they are written.
  for (const Argument& a : call.arguments) {
    // Finds the parameter this argument was bound to. For parameters A, B and a call with B := 1,
    // A := 2, slots holds the second argument and then the first, yet B is connected first, as
    // written.
    for (size_t j = 0; j < slots.size(); ++j) {
      if (slots[j] != &a) continue;
      const VarInfo& p = *vars[j];
      const std::string member = instance.code + "." + p.cpp;
      // In these three calls the connection stands left of &&, so it runs even after an earlier
      // argument failed and reports its own errors too.
      if (p.section == Section::kOutput)
        ok = connect_output(fb, p, a, member, &c) && ok;
      else if (p.section == Section::kInOut)
        ok = connect_in_out(fb, p, a, member, &c) && ok;
      else
        ok = connect_input(fb, p, a, member, &c) && ok;
    }
  }
  // An in-out is held as a pointer in the instance. Left unconnected, the body would work through
  // whatever pointer an earlier call had stored, or none; an input left out merely keeps its
  // value.
  for (size_t j = 0; j < slots.size(); ++j) {
    if (vars[j]->section == Section::kInOut && !slots[j]) {
      error(call.loc, "VAR_IN_OUT '" + vars[j]->name + "' of " + fb.name +
                          " must be connected in every call");
      ok = false;
    }
  }
  // The statements have only been gathered in c so far, so returning here leaves no half of a call
  // in the output.
  if (!ok) return;
  for (const std::string& b : c.before) line(b);
  line(fb.name + "_body__(&" + instance.code + ");");
  for (const std::string& b : c.after) line(b);
}

bool Lowering::connect_output(const PouInfo& fb, const VarInfo& p, const Argument& a,
                              const std::string& member, Connections* c) {
  Access target = resolve(*a.value);
  if (target.kind == Access::kNone) return false;
  // Constants and whole instances are refused by kind, anything else by writable. The reason may
  // be empty, and then the message ends without one.
  if (target.kind == Access::kConstant || target.kind == Access::kInstance || !target.writable) {
    error(a.value->loc,
          "'" + describe(*a.value) + "' cannot receive " + fb.name + "." + p.name +
              (target.read_only_reason.empty() ? "" : ": " + target.read_only_reason));
    return false;
  }
  if (assigns_control(target, *a.value)) return false;
  Value v;
  v.type = p.type;
  // An aggregate output is the member itself, while an elementary one lies in its value field and
  // is read in computing form, a temporal one through st::ns. It can then be converted and stored
  // like any expression.
  v.code = is_aggregate(p.type) ? member : read_storage(member + ".value", p.type);
  if (!convert(v, target.type, a.value->loc, " (output '" + p.name + "' of " + fb.name + ")"))
    return false;
  note_write(target, a.value->loc);
  c->after.push_back(store(target, v.code));
  return true;
}

bool Lowering::connect_in_out(const PouInfo& fb, const VarInfo& p, const Argument& a,
                              const std::string& member, Connections* c) {
  std::string pointer;
  int cut_to = 0;
  if (!pointer_to(*a.value, p, fb, &pointer, &cut_to)) return false;
  c->before.push_back(member + ".value = " + pointer + ";");
  // Must wait until the body has run, since the body can write the caller's variable through the
  // pointer.
  if (cut_to > 0)
    c->after.push_back("st::cut_to(*" + member + ".value, " + std::to_string(cut_to) + ");");
  return true;
}

bool Lowering::connect_input(const PouInfo& fb, const VarInfo& p, const Argument& a,
                             const std::string& member, Connections* c) {
  Value v = expr(*a.value);
  if (v.type.base == Base::kError) return false;
  if (!convert(v, p.type, a.value->loc, " (input '" + p.name + "' of " + fb.name + ")"))
    return false;
  // The member is dressed up as an access so that store() writes it just as it would the target of
  // an assignment, including the forms for strings and temporal values.
  Access cell;
  cell.kind = is_aggregate(p.type) ? Access::kAggregate : Access::kCell;
  cell.type = p.type;
  cell.code = member;
  c->before.push_back(store(cell, v.code));
  return true;
}

bool Lowering::case_label_value(const Expr& e, const Type& selector, __int128* value) {
  Value v = expr(e);
  if (v.type.base == Base::kError) return false;
  // The kind is tested before the conversion, so that a label that is no constant, or is a REAL,
  // gets a message about CASE labels. *value is set only when the result is true.
  if (!v.is_const || !(is_integer(v.type.base) || is_bits(v.type.base) || is_enum(v.type))) {
    error(e.loc, is_enum(selector) ? "CASE labels of an enumeration are its values"
                                   : "CASE labels must be integer constants");
    return false;
  }
  if (!convert(v, selector, e.loc, " (CASE label)")) return false;
  *value = v.int_value;
  return true;
}

void Lowering::case_statement(const Stmt& s) {
  Value selector = expr(*s.value);
  if (selector.type.base == Base::kError) return;
  settle(selector, Base::kDint);
  if (!is_integer(selector.type.base) && !is_bits(selector.type.base) && !is_enum(selector.type)) {
    error(s.value->loc, "the CASE selector must be an integer, bit string or enumeration, not " +
                            type_name(selector.type));
    return;
  }
  // The selector is evaluated once into a constant, because the arms test it repeatedly and a
  // function called in it must not run again for each label. The running number keeps nested CASE
  // statements apart.
  std::string name = "selector" + std::to_string(temporaries_++) + "__";
  line("{");
  ++indent_;
  line("const " + storage_type(selector.type.base) + " " + name + " = " + selector.code + ";");
  bool first = true;
  uint32_t arm = 0;
  CaseLabelRanges taken;
  for (const CaseBranch& branch : s.cases) {
    std::string test;
    for (const CaseLabel& label : branch.labels) {
      __int128 low, high;
      // A wrong label is dropped from the test, and the remaining labels and the arm's body are
      // still checked.
      if (!case_label_value(*label.low, selector.type, &low)) continue;
      std::string part;
      if (label.high) {
        if (!case_label_value(*label.high, selector.type, &high)) continue;
        // A descending range must not reach add(), whose search relies on low <= high. Its test is
        // still built, so lowering can go on after the error.
        if (high < low)
          error(label.high->loc, "the CASE range ends below its start");
        else
          taken.add(low, high, label.low->loc, d_);
        part = "(" + name + " >= " + int_literal(low, selector.type.base) + " && " + name +
               " <= " + int_literal(high, selector.type.base) + ")";
      } else {
        taken.add(low, low, label.low->loc, d_);
        part = name + " == " + int_literal(low, selector.type.base);
      }
      // The labels 1, 4..6 give selector0__ == 1 || (selector0__ >= 4 && selector0__ <= 6), with
      // the numbers written as literals of the selector's storage type.
      test += (test.empty() ? "" : " || ") + part;
    }
    if (test.empty()) test = "false";
    line(std::string(first ? "if (" : "} else if (") + test + ") {");
    first = false;
    ++indent_;
    count(s.loc, orlinta::COVERAGE_BRANCH, arm++);
    block(branch.body);
    --indent_;
  }
  // As with IF, coverage adds an else arm that counts selectors no label took; after three arms it
  // is branch 3. If the CASE has no arms, the ELSE body is emitted as a plain block, there being
  // no if to attach to.
  if (s.has_else || (covering() && !first)) {
    line(first ? "{" : "} else {");
    ++indent_;
    count(s.loc, orlinta::COVERAGE_BRANCH, arm);
    block(s.body);
    --indent_;
    line("}");
  } else if (!first) {
    line("}");
  }
  --indent_;
  line("}");
}

void Lowering::for_statement(const Stmt& s) {
  Access control = resolve(*s.target);
  if (control.kind == Access::kNone) return;
  if (!(is_integer(control.type.base)) || control.kind == Access::kConstant || !control.writable) {
    error(s.target->loc, "the FOR control variable must be a writable integer variable, not " +
                             (control.kind == Access::kConstant ? std::string("a CONSTANT")
                                                                : type_name(control.type)));
    return;
  }
  Value first = expr(*s.value), last = expr(*s.end);
  Value step;
  if (s.step) {
    step = expr(*s.step);
  } else {
    // A missing step becomes the constant 1 and then takes the same path as a written one. This is
    // why s.step is not null when a zero step is reported below.
    step.type = type_of(Base::kIntLiteral);
    step.int_value = 1;
    step.is_const = true;
    step.code = "1LL";
  }
  bool ok = convert(first, control.type, s.value->loc, " (FOR start)");
  ok = convert(last, control.type, s.end->loc, " (FOR end)") && ok;
  ok = convert(step, control.type, s.step ? s.step->loc : s.loc, " (FOR step)") && ok;
  if (!ok) return;
  // Only a constant step can be judged here. A step computed at run time is covered by the != 0
  // test in the loop head.
  if (step.is_const && step.int_value == 0) {
    error(s.step->loc, "the FOR step must not be 0");
    return;
  }
  // Start, end and step are evaluated once; the loop runs on a 64-bit counter (unsigned for the
  // unsigned types), so it ends even where the end is the type's last value, and a step of 0 runs
  // no iteration.
  std::string id = std::to_string(temporaries_++);
  // One number serves the three names and the step label, so nested loops do not clash.
  std::string i = "i" + id + "__", end = "end" + id + "__", by = "by" + id + "__";
  std::string counter = is_unsigned(control.type.base) ? "uint64_t" : "int64_t";
  line("{");
  ++indent_;
  line("const " + counter + " " + end + " = static_cast<" + counter + ">(" + last.code + ");");
  line("const " + counter + " " + by + " = static_cast<" + counter + ">(" + step.code + ");");
  // For a USINT from 250 to 255, the counter goes on to 256 and the test fails, where an 8-bit one
  // would wrap to 0. From 10 to 1 by -4 it takes 10, 6 and 2, and stops at -2. The head has no
  // step part; the step is the last thing in the body.
  line("for (" + counter + " " + i + " = static_cast<" + counter + ">(" + first.code + "); " + by +
       " != 0 && (" + by + " > 0 ? " + i + " <= " + end + " : " + i + " >= " + end + ");) {");
  ++indent_;
  note_write(control, s.target->loc);
  // The control variable is a copy made at the start of each round. From 1 to 10 by 4 it takes 1,
  // 5 and 9 and holds 9 after the loop; with no rounds it keeps its old value.
  line(store(control, "static_cast<" + storage_type(control.type.base) + ">(" + i + ")"));
  --indent_;
  for_controls_.push_back({control.code, s.target->loc});
  // The body in a block of its own: CONTINUE jumps over what is left of it to the step, and
  // leaves every scope the body opened on the way.
  std::string step_label = "step" + id + "__";
  line("  {");
  ++indent_;
  // A C++ continue would skip the step at the end of the body and repeat the same value without
  // end, so CONTINUE becomes a jump to the label just before it.
  bool continued = loop_body(s.body, s.loc, "goto " + step_label + ";");
  --indent_;
  line("  }");
  // Emitted only when a CONTINUE jumps to it, so that no unused label is left in the output.
  if (continued) line("  " + step_label + ":;");
  for_controls_.pop_back();
  // The counter stepping past the 64-bit range ends the loop.
  line("  if (__builtin_add_overflow(" + i + ", " + by + ", &" + i + ")) break;");
  line("}");
  count(s.loc, orlinta::COVERAGE_BRANCH, 1);
  --indent_;
  line("}");
}

}  // namespace stc
