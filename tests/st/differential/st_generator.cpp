/*
 * Builds a random but well-typed Structured Text program from a seed, as a tree of declarations
 * and statements. The generator first declares variables, arrays, structures and enumerations,
 * then grows statements, whose expressions are produced top-down: a production gets the wanted
 * type and a remaining depth, and returns null when it cannot serve that type, in which case a
 * leaf is used. The program under construction is shared state, and expressions may add variables
 * to it while a statement is being built, so variables are referred to by index. The choices are
 * drawn from one random sequence, so adding, removing or reordering a draw changes the programs
 * that seeds give.
 */
#include "tests/st/differential/st_generator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "tests/st/differential/st_evaluator.h"
#include "tests/st/differential/st_literals.h"

namespace st_diff {

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. It has no entries at present.
const std::vector<OpenFinding>& known_open_findings() {
  static const std::vector<OpenFinding> list = {};
  return list;
}

namespace {

// A 128-bit one, so that shifting it to the top bit of a 64-bit type (by 63) neither overflows nor
// turns negative.
constexpr __int128 kOne = 1;

// Compared in 128 bits: a value just outside a 64-bit type is still represented exactly and can be
// refused instead of wrapping.
bool fits(__int128 v, Ty t) { return v >= lowest(t) && v <= highest(t); }

// Relies on the enumerators of Ty running from 0 to kTypeCount - 1 without gaps, as each number is
// cast to a type.
const std::vector<Ty>& all_types() {
  static const std::vector<Ty> types = [] {
    std::vector<Ty> t;
    for (int i = 0; i < kTypeCount; ++i) t.push_back(static_cast<Ty>(i));
    return t;
  }();
  return types;
}
// Keeps the order of all_types, which decides which type a given draw picks from the result.
std::vector<Ty> types_where(bool (*predicate)(Ty)) {
  std::vector<Ty> out;
  for (Ty t : all_types())
    if (predicate(t)) out.push_back(t);
  return out;
}

// An untyped literal, which takes the type of its context.
bool adaptable(const Expr& e) { return e.bare && (is_whole(e.type.ty) || is_real(e.type.ty)); }
// Of type t by itself: neither an untyped literal nor a narrower operand widened.
bool exact(const Expr& e, Ty t) { return e.type.ty == t && !adaptable(e) && e.op != Op::kWiden; }

// Sets only the operation and the type; the caller fills in the operands and whatever other fields
// the operation uses.
ExprPtr node(Op op, Ty t) {
  auto e = std::make_unique<Expr>();
  e->op = op;
  e->type = type_of(t);
  return e;
}

// One object makes one program. Expression productions share the signature (Ty, int) so that expr
// can choose among them through member pointers.
class Generator {
 public:
  // The callback given to literals_ reaches p_ through allowed. Since p_ is declared after
  // literals_, it is constructed later, so the callback may run only once construction is over.
  Generator(uint64_t seed, const Options& o)
      : rng_(seed), options_(o), literals_(rng_, [this](const char* c) { return allowed(c); }) {
    p_.seed = seed;
  }

  // The order matters: the structure and enumeration types take their names from p_.pou, and the
  // statements pick from the variables declared before them. Call it once, as it moves the program
  // out.
  Program run() {
    char name[40];
    // Seed 255 gives T00000000000000FF: 17 characters and the terminator, well within the buffer.
    snprintf(name, sizeof name, "T%016llX", static_cast<unsigned long long>(p_.seed));
    p_.pou = name;
    int count = rng_.between(5, 10);
    for (int i = 0; i < count; ++i) add_variable(rng_.pick(all_types()));
    for (int i = rng_.below(3); i > 0; --i) rng_.chance(50) ? add_array() : add_structure();
    if (rng_.chance(40)) add_enumeration();
    int statements = rng_.between(3, 8);
    // Two levels of control statements may nest; below them come plain assignments.
    for (int i = 0; i < statements; ++i) p_.body.push_back(statement(2));
    return std::move(p_);
  }

 private:
  Rng rng_;
  Options options_;
  Literals literals_;
  Program p_;
  // Used as a stack: a loop pushes its variable before generating its body and pops it afterwards,
  // so that enclosing loops stay listed.
  std::vector<int> readonly_;  // FOR control variables

  // Not a mere query: a construct that is open, by its name or through "all", is also recorded in
  // the program. Ask only when about to use it.
  bool allowed(const char* construct) {
    if (!options_.open.count("all") && !options_.open.count(construct)) return false;
    p_.open_constructs.insert(construct);
    return true;
  }

  // ------------------------------------------------------------------ variables and literals

  int add_variable(Ty t, const char* prefix = "V") {
    // The number in the name is the count of variables so far, so names stay distinct across
    // prefixes: V5, I6, N7. The prefix also has a meaning, as assignable accepts only names that
    // begin with V.
    Variable v;
    v.name = prefix + std::to_string(p_.vars.size());
    v.type = type_of(t);
    if (t == Ty::kString && rng_.chance(30)) v.type.length = rng_.between(1, 20);
    v.initialised = rng_.chance(80);
    // The declared type, with the string length set above, is passed to stored, so the length has
    // to be settled first. Without an initialiser the variable starts from the zero of its type.
    v.initial = v.initialised ? stored(literals_.value(t), v.type) : zero(t);
    p_.vars.push_back(v);
    return static_cast<int>(p_.vars.size()) - 1;
  }

  // An array of one to five elements with bounds around 0, at times with a twin of its type (for
  // whole copies); its elements are variables of their own.
  void add_array() {
    // Element type, bounds and the initialised flag are drawn once and shared by both copies,
    // which is what makes them twins. The element values are drawn separately for each copy.
    Ty t = rng_.pick(all_types());
    Type element = type_of(t);
    if (t == Ty::kString && rng_.chance(30)) element.length = rng_.between(1, 20);
    int low = rng_.between(-3, 3), count = rng_.between(1, 5);
    bool initialised = rng_.chance(50);
    for (int copies = rng_.chance(30) ? 2 : 1; copies > 0; --copies) {
      Aggregate a;
      a.name = "VA" + std::to_string(p_.aggregates.size());
      a.low = low;
      for (int k = 0; k < count; ++k) {
        Variable v;
        // With low = -2 and count = 3 the members of VA0 are VA0[-2], VA0[-1] and VA0[0].
        v.name = a.name + "[" + std::to_string(low + k) + "]";
        v.type = element;
        v.initialised = initialised;
        v.initial = initialised ? stored(literals_.value(t), element) : zero(t);
        // The aggregate is appended only after its members, so the current size is the index it
        // will get. In the same way the next line reads the member's index before the member is
        // appended.
        v.aggregate = static_cast<int>(p_.aggregates.size());
        a.members.push_back(static_cast<int>(p_.vars.size()));
        p_.vars.push_back(v);
      }
      p_.aggregates.push_back(a);
    }
  }

  // A structure of one to four fields (each with an initial value in its TYPE or none), at times
  // two variables of it.
  void add_structure() {
    // The initial values belong to the TYPE, so the fields are drawn once and copied into each
    // variable; only the name and the aggregate index differ between the copies.
    std::vector<Variable> fields;
    for (int f = rng_.between(1, 4); f > 0; --f) {
      Ty t = rng_.pick(all_types());
      Variable v;
      v.type = type_of(t);
      if (t == Ty::kString && rng_.chance(30)) v.type.length = rng_.between(1, 20);
      v.initialised = rng_.chance(60);
      v.initial = v.initialised ? stored(literals_.value(t), v.type) : zero(t);
      fields.push_back(v);
    }
    // Fixed before the loop, so that both variables name the same type. With one aggregate
    // present, the type ends in _S1 and its variables are VS1 and VS2.
    std::string type = p_.pou + "_S" + std::to_string(p_.aggregates.size());
    for (int copies = rng_.chance(40) ? 2 : 1; copies > 0; --copies) {
      Aggregate a;
      a.name = "VS" + std::to_string(p_.aggregates.size());
      a.structure = type;
      for (size_t f = 0; f < fields.size(); ++f) {
        Variable v = fields[f];
        a.fields.push_back("F" + std::to_string(f));
        // The full name, such as VS1.F0, is what the member is called as a variable; the field's
        // own name is kept in the aggregate.
        v.name = a.name + "." + a.fields.back();
        v.aggregate = static_cast<int>(p_.aggregates.size());
        a.members.push_back(static_cast<int>(p_.vars.size()));
        p_.vars.push_back(v);
      }
      p_.aggregates.push_back(a);
    }
  }

  // An enumeration of two to four values (some with explicit values, counting on from there) and
  // one or two variables of it, at times with an initial value.
  void add_enumeration() {
    // The type is stored before its variables are made, since they refer to it by its index.
    Enumeration e;
    e.name = p_.pou + "_E" + std::to_string(p_.enumerations.size());
    int32_t next = 0;
    for (int k = rng_.between(2, 4); k > 0; --k) {
      bool given = rng_.chance(30);
      // A first explicit value lies in -10 to 10. A later one adds 0 to 20 to next, which is
      // already one past the previous value, so the values strictly ascend and none repeats. For
      // example A := -6 leaves next at -5, B takes -5, and C with a draw of 3 becomes -4 + 3 = -1.
      if (given) next += rng_.between(0, 20) - (e.values.empty() ? 10 : 0);
      // The count before the append gives the letter: A, B, C, D.
      e.names.push_back(std::string(1, static_cast<char>('A' + e.names.size())));
      e.values.push_back(next);
      e.explicit_value.push_back(given);
      ++next;
    }
    p_.enumerations.push_back(e);
    for (int copies = rng_.between(1, 2); copies > 0; --copies) {
      Variable v;
      v.name = "V" + std::to_string(p_.vars.size());
      // Stored as a DINT. The enumeration index set next is what keeps it out of vars_of, so that
      // it is not mixed into ordinary DINT arithmetic.
      v.type = type_of(Ty::kDint);
      v.enumeration = static_cast<int>(p_.enumerations.size()) - 1;
      int pick = rng_.below(static_cast<int>(e.values.size()));
      v.initialised = rng_.chance(50);
      // Without an initial value the variable starts at the first value listed, even where that is
      // not zero.
      v.initial = whole(Ty::kDint, e.values[v.initialised ? pick : 0]);
      p_.vars.push_back(v);
    }
  }

  std::vector<int> enum_vars() const {
    std::vector<int> out;
    for (size_t i = 0; i < p_.vars.size(); ++i)
      if (p_.vars[i].enumeration >= 0) out.push_back(static_cast<int>(i));
    return out;
  }

  // Here var is the position of the value within its enumeration, not the index of a variable. The
  // number itself is stored in value.
  ExprPtr enum_value(int enumeration) {
    ExprPtr e = node(Op::kEnumValue, Ty::kDint);
    e->enumeration = enumeration;
    e->var = rng_.below(static_cast<int>(p_.enumerations[enumeration].values.size()));
    e->value = whole(Ty::kDint, p_.enumerations[enumeration].values[e->var]);
    return e;
  }

  // A variable of an enumeration, or one of its values.
  ExprPtr enum_operand(int enumeration) {
    // The list cannot be empty, as callers pass the enumeration of an existing variable. That
    // variable itself may be picked, giving E = E or E := E.
    std::vector<int> same;
    for (int v : enum_vars())
      if (p_.vars[v].enumeration == enumeration) same.push_back(v);
    if (rng_.chance(50)) return var(rng_.pick(same));
    return enum_value(enumeration);
  }

  // E = E#B, E <> F: enumerations compare with their own type's values.
  ExprPtr enum_comparison() {
    // Needs at least one enumeration variable to pick from; leaf checks this before calling.
    int v = rng_.pick(enum_vars());
    ExprPtr e = node(rng_.chance(50) ? Op::kEq : Op::kNe, Ty::kBool);
    e->args.push_back(var(v));
    e->args.push_back(enum_operand(p_.vars[v].enumeration));
    return e;
  }

  // The arrays of elements of type t.
  std::vector<int> arrays_of(Ty t) {
    // An empty structure name marks an array. Its first member stands for the others, since the
    // elements share one type and there is at least one.
    std::vector<int> out;
    for (size_t a = 0; a < p_.aggregates.size(); ++a) {
      const Aggregate& g = p_.aggregates[a];
      if (g.structure.empty() && p_.vars[g.members[0]].type.ty == t)
        out.push_back(static_cast<int>(a));
    }
    return out;
  }

  // A computed index of the array, often within its bounds: (X MOD n) + low of an INT variable
  // X; null when there is none (a constant index out of bounds is an error of the translation).
  ExprPtr computed_index(const Aggregate& a) {
    // With low = -1, three elements and n = 3, X = 7 gives 7 MOD 3 = 1 and the index 0. With n = 4
    // the same X gives 3 - 1 = 2, one past the upper bound 1.
    std::vector<int> ints = vars_of(Ty::kInt);
    if (ints.empty()) return nullptr;
    ExprPtr mod = node(Op::kMod, Ty::kInt);
    mod->args.push_back(var(rng_.pick(ints)));
    const int n = static_cast<int>(a.members.size()) + rng_.below(2);  // n: one past, at times
    // Equal limits make the literal a fixed value. The INT variable beside it gives the operation
    // its type, so the literal can stay untyped.
    mod->args.push_back(small_literal(Ty::kInt, n, n));
    ExprPtr sum = node(Op::kAdd, Ty::kInt);
    sum->args.push_back(std::move(mod));
    sum->args.push_back(small_literal(Ty::kInt, a.low, a.low));
    return sum;
  }

  // Null when there is no array of t or no INT variable for the index; leaf then goes on to its
  // other choices.
  ExprPtr element(Ty t) {
    std::vector<int> arrays = arrays_of(t);
    if (arrays.empty()) return nullptr;
    int a = rng_.pick(arrays);
    ExprPtr index = computed_index(p_.aggregates[a]);
    if (!index) return nullptr;
    ExprPtr e = node(Op::kElement, t);
    // Replaces the plain type set by node, so that a STRING element keeps the length declared for
    // its array.
    e->type = p_.vars[p_.aggregates[a].members[0]].type;
    e->aggregate = a;
    e->args.push_back(std::move(index));
    return e;
  }

  // A bare literal is written without its type. For whole and real types it then counts as
  // adaptable and cannot fix the type of an operation by itself.
  ExprPtr literal(Ty t, bool bare) {
    ExprPtr e = node(Op::kLiteral, t);
    e->value = literals_.value(t);
    e->bare = bare;
    return e;
  }

  ExprPtr small_literal(Ty t, int low, int high) {
    ExprPtr e = node(Op::kLiteral, t);
    // The draw is clamped to the type, so callers may pass negative limits for unsigned types: -50
    // becomes 0 for USINT.
    e->value = whole(t, std::clamp<__int128>(rng_.between(low, high), lowest(t), highest(t)));
    e->bare = true;
    return e;
  }

  ExprPtr var(int index) {
    ExprPtr e = node(Op::kVar, p_.vars[index].type.ty);
    e->var = index;
    return e;
  }

  // Leaves out the call counter, so that programs do not read it as an ordinary operand, and the
  // enumeration variables, which are DINT in storage only. FOR control variables are included, as
  // they may be read.
  std::vector<int> vars_of(Ty t) {
    std::vector<int> out;
    for (size_t i = 0; i < p_.vars.size(); ++i)
      if (p_.vars[i].type.ty == t && static_cast<int>(i) != p_.counter &&
          p_.vars[i].enumeration < 0) {
        out.push_back(static_cast<int>(i));
      }
    return out;
  }

  // A variable of t, a narrower variable widened to t, or a literal.
  ExprPtr leaf(Ty t) {
    // The choices are tried in turn and each may fall through: an array element, a comparison of
    // enumerations for BOOL, a variable, a widened variable. The literal at the end needs nothing
    // declared, so a leaf is never null.
    if (rng_.chance(10)) {
      if (ExprPtr e = element(t)) return e;
    }
    if (t == Ty::kBool && !enum_vars().empty() && rng_.chance(15)) return enum_comparison();
    std::vector<int> same = vars_of(t);
    if (!same.empty() && rng_.chance(55)) return var(rng_.pick(same));
    if (rng_.chance(30)) {
      std::vector<int> narrower;
      // Applies the exclusions of vars_of again, as this search runs over types other than t.
      for (size_t i = 0; i < p_.vars.size(); ++i) {
        Ty v = p_.vars[i].type.ty;
        if (v != t && widens(v, t) && static_cast<int>(i) != p_.counter &&
            p_.vars[i].enumeration < 0) {
          narrower.push_back(static_cast<int>(i));
        }
      }
      if (!narrower.empty()) {
        ExprPtr w = node(Op::kWiden, t);
        w->args.push_back(var(rng_.pick(narrower)));
        return w;
      }
    }
    return literal(t, rng_.chance(60));
  }

  // An operand of exactly type t: a variable or a typed literal.
  ExprPtr exact_leaf(Ty t) {
    // Both results pass exact: a variable is of type t by itself and a typed literal is not
    // adaptable. That is why anchor and typed_operand need no second try.
    std::vector<int> same = vars_of(t);
    if (!same.empty() && rng_.chance(70)) return var(rng_.pick(same));
    return literal(t, false);
  }

  // Makes one of the operands exact when none is, so that the operation is of type t.
  void anchor(std::vector<ExprPtr>& operands, Ty t, size_t first = 0) {
    // For INT, a widened SINT variable plus an untyped 5 contains nothing that is INT by itself,
    // so one of the two is replaced and its tree dropped. The parameter first skips leading
    // operands of another type, such as the BOOL of SEL or the index of MUX.
    for (size_t i = first; i < operands.size(); ++i)
      if (exact(*operands[i], t)) return;
    size_t i = first + static_cast<size_t>(rng_.below(static_cast<int>(operands.size() - first)));
    operands[i] = exact_leaf(t);
  }

  // ------------------------------------------------------------------ expressions

  ExprPtr expr(Ty t, int depth) {
    // Productions are called with depth - 1 and at 0 only leaves are made, which is what ends the
    // recursion.
    if (depth > 0 && rng_.chance(4)) {
      if (ExprPtr e = counted(t, depth - 1)) return e;
    }
    if (depth <= 0 || rng_.chance(20)) return leaf(t);
    using Production = ExprPtr (Generator::*)(Ty, int);
    // An entry listed twice is twice as likely: a BOOL is a comparison in two of seven draws.
    std::vector<Production> choices;
    switch (kind_of(t)) {
      case Kind::kBool:
        choices = {&Generator::comparison, &Generator::comparison, &Generator::logic,
                   &Generator::negation,   &Generator::conversion, &Generator::selection,
                   &Generator::bit_read};
        break;
      case Kind::kSigned:
        choices = {&Generator::arithmetic, &Generator::arithmetic,   &Generator::negation,
                   &Generator::absolute,   &Generator::selection,    &Generator::conversion,
                   &Generator::conversion, &Generator::text_measure, &Generator::literal_arithmetic,
                   &Generator::truncation};
        break;
      case Kind::kUnsigned:
        choices = {&Generator::arithmetic, &Generator::arithmetic, &Generator::selection,
                   &Generator::conversion, &Generator::conversion, &Generator::literal_arithmetic};
        break;
      case Kind::kBits:
        choices = {&Generator::logic, &Generator::negation,  &Generator::shift,
                   &Generator::shift, &Generator::selection, &Generator::conversion};
        break;
      case Kind::kReal:
        choices = {
            &Generator::arithmetic, &Generator::arithmetic,    &Generator::negation,
            &Generator::absolute,   &Generator::real_function, &Generator::power,
            &Generator::selection,  &Generator::conversion,    &Generator::literal_arithmetic};
        break;
      case Kind::kTime:
        choices = {&Generator::time_arithmetic, &Generator::time_arithmetic,
                   &Generator::negation,        &Generator::selection,
                   &Generator::conversion,      &Generator::difference};
        break;
      case Kind::kStamp:
        choices = {&Generator::moved, &Generator::moved, &Generator::selection,
                   &Generator::conversion};
        break;
      case Kind::kString:
        choices = {&Generator::text_function, &Generator::text_function, &Generator::selection,
                   &Generator::conversion};
        break;
    }
    ExprPtr e = (this->*rng_.pick(choices))(t, depth - 1);
    // Null means that the production does not serve this type, as truncation does for everything
    // but DINT or moved for DATE.
    if (!e) return leaf(t);
    if (rng_.chance(10)) e->parenthesised = true;
    return e;
  }

  // A call of the program's counted function: its side effect, the count of calls, shows which
  // operands were evaluated. The language evaluates every operand and every function input.
  ExprPtr counted(Ty t, int depth) {
    // The counter is declared on first use. Its random initial value is overwritten so that
    // counting starts from zero, and its prefix N keeps it from being an assignment target.
    if (p_.counter < 0) {
      p_.counter = add_variable(Ty::kDint, "N");
      p_.vars[p_.counter].initialised = false;
      p_.vars[p_.counter].initial = zero(Ty::kDint);
    }
    // The length belongs to the counted function for STRING, which its calls share, so it may be
    // drawn only before the first such call. The insertion below must also come before the
    // argument is generated: a nested counted call would otherwise draw the length again.
    if (t == Ty::kString && !p_.counted_types.count(t) && rng_.chance(40)) {
      p_.counted_text_length = rng_.between(1, 12);
    }
    p_.counted_types.insert(t);
    std::vector<ExprPtr> args;
    args.push_back(expr(t, depth));
    return call(Fn::kCounted, t, std::move(args));
  }

  // Does no type checking: the caller has already anchored the operands. The flag formal applies
  // to the call form only and is drawn only when as_call is set.
  ExprPtr binary(Op op, Ty t, ExprPtr a, ExprPtr b) {
    ExprPtr e = node(op, t);
    e->args.push_back(std::move(a));
    e->args.push_back(std::move(b));
    e->as_call = rng_.chance(15);
    e->formal = e->as_call && rng_.chance(50);
    return e;
  }

  // MOD joins the operators for integers only. One operand is anchored, so the operation computes
  // in t and not in a narrower type.
  ExprPtr arithmetic(Ty t, int depth) {
    std::vector<Op> ops = {Op::kAdd, Op::kSub, Op::kMul, Op::kDiv};
    if (is_integer(t)) ops.push_back(Op::kMod);
    std::vector<ExprPtr> operands;
    operands.push_back(expr(t, depth));
    operands.push_back(expr(t, depth));
    anchor(operands, t);
    return binary(rng_.pick(ops), t, std::move(operands[0]), std::move(operands[1]));
  }

  // Arithmetic over untyped literals only, computed as literals: every step fits the type, so
  // the result does not depend on where the literal meets its type.
  static bool folded_real_fits(const Expr& e, Ty t) {
    // Expects two literals and one of the four operators; the last branch divides. Division by
    // zero gives an infinity or NaN, which the finite test refuses.
    double a = e.args[0]->value.real, b = e.args[1]->value.real;
    double v = e.op == Op::kAdd   ? a + b
               : e.op == Op::kSub ? a - b
               : e.op == Op::kMul ? a * b
                                  : a / b;
    if (!std::isfinite(v)) return false;
    // A REAL must also stay clear of the ends of single precision: 1e30 * 1e10 = 1e40 is finite in
    // LREAL but refused for REAL. Zero is accepted as it is.
    return t != Ty::kReal || v == 0 || (std::fabs(v) <= 3.0e38 && std::fabs(v) >= 1e-30);
  }

  ExprPtr literal_arithmetic(Ty t, int) {
    if (is_real(t)) {
      Op op = rng_.pick(std::vector<Op>{Op::kAdd, Op::kSub, Op::kMul, Op::kDiv});
      ExprPtr e = binary(op, t, literal(t, true), literal(t, true));
      // Undoes the call form that binary may have drawn, so that this stays an operator
      // expression. Marking the whole as bare makes it count as one untyped literal for anchor and
      // typed_operand.
      e->as_call = false;
      e->bare = true;
      // Folded in LREAL, a value beyond the type (or not finite) is refused as such a literal is.
      if (!folded_real_fits(*e, t)) return literal(t, true);
      return e;
    }
    Op op = rng_.pick(std::vector<Op>{Op::kAdd, Op::kSub, Op::kMul, Op::kDiv, Op::kMod});
    ExprPtr e = binary(op, t, small_literal(t, -50, 50), small_literal(t, -50, 50));
    e->as_call = false;
    e->bare = true;
    __int128 v;
    // v is read only after exact_integer has succeeded. For SINT, 50 * 50 = 2500 exceeds 127, and
    // for USINT 3 - 5 is negative; both are replaced by a single literal.
    if (!exact_integer(*e, &v) || !fits(v, t)) return small_literal(t, -50, 50);
    return e;
  }

  // NOT for BOOL and bit strings, a minus sign for the other signed types. Unsigned types get null
  // and so a leaf.
  ExprPtr negation(Ty t, int depth) {
    if (t == Ty::kBool || is_bits(t)) {
      ExprPtr e = node(Op::kNot, t);
      e->args.push_back(typed_operand(t, depth));
      e->as_call = rng_.chance(15);
      return e;
    }
    if (is_unsigned(t)) return nullptr;
    ExprPtr e = node(Op::kNeg, t);
    e->args.push_back(typed_operand(t, depth));
    return e;
  }

  // The shared end of the function productions. Operands must already be anchored or exact, as
  // nothing is checked here.
  ExprPtr call(Fn fn, Ty t, std::vector<ExprPtr> args) {
    ExprPtr e = node(Op::kCall, t);
    e->fn = fn;
    e->args = std::move(args);
    e->formal = rng_.chance(30);
    return e;
  }

  // The operand of a unary operator or a generic function, which takes the operand's own type:
  // exactly t, so that the operation computes in t.
  ExprPtr typed_operand(Ty t, int depth) {
    // A widened operand or an untyped literal, including a bare selection, is dropped in favour of
    // an exact leaf. The result is therefore not null and is of type t by itself.
    ExprPtr a = expr(t, depth);
    return exact(*a, t) ? std::move(a) : exact_leaf(t);
  }

  ExprPtr absolute(Ty t, int depth) {
    std::vector<ExprPtr> args;
    args.push_back(typed_operand(t, depth));
    return call(Fn::kAbs, t, std::move(args));
  }

  ExprPtr truncation(Ty t, int depth) {
    if (t != Ty::kDint) return nullptr;
    std::vector<ExprPtr> args;
    // Either real type may be the source, as the function name does not depend on it; the operand
    // must therefore show its own type.
    args.push_back(typed_operand(rng_.chance(50) ? Ty::kReal : Ty::kLreal, depth));
    return call(Fn::kTrunc, t, std::move(args));
  }

  ExprPtr real_function(Ty t, int depth) {
    Fn fn = rng_.pick(std::vector<Fn>{Fn::kSqrt, Fn::kLn, Fn::kExp, Fn::kSin, Fn::kCos, Fn::kAtan});
    std::vector<ExprPtr> args;
    args.push_back(typed_operand(t, depth));
    // SQRT and LN take the absolute value of their operand, so a negative one such as -2 becomes
    // 2. The operand is moved out before its slot is overwritten.
    if (fn == Fn::kSqrt || fn == Fn::kLn) {
      std::vector<ExprPtr> inner;
      inner.push_back(std::move(args[0]));
      args[0] = call(Fn::kAbs, t, std::move(inner));
    }
    return call(fn, t, std::move(args));
  }

  // The base is exact, so it alone gives the operation its type; the exponent may be of another
  // type and is not anchored.
  ExprPtr power(Ty t, int depth) {
    ExprPtr base = typed_operand(t, depth);
    ExprPtr exponent = rng_.chance(50) ? small_literal(Ty::kInt, -3, 4)
                                       : typed_operand(rng_.chance(50) ? t : Ty::kSint, 0);
    // Affects only the small INT literal, as typed_operand returns nothing adaptable. Written with
    // its type, the exponent stays an INT instead of following its context.
    if (adaptable(*exponent)) exponent->bare = false;
    return binary(Op::kPow, t, std::move(base), std::move(exponent));
  }

  ExprPtr logic(Ty t, int depth) {
    Op op = rng_.pick(std::vector<Op>{Op::kAnd, Op::kOr, Op::kXor});
    std::vector<ExprPtr> operands;
    operands.push_back(expr(t, depth));
    operands.push_back(expr(t, depth));
    anchor(operands, t);
    ExprPtr e = binary(op, t, std::move(operands[0]), std::move(operands[1]));
    // The operator is tested first, so the extra draw happens for AND only.
    e->ampersand = op == Op::kAnd && rng_.chance(30);
    return e;
  }

  ExprPtr shift(Ty t, int depth) {
    Fn fn = rng_.pick(std::vector<Fn>{Fn::kShl, Fn::kShr, Fn::kRol, Fn::kRor});
    std::vector<ExprPtr> args;
    args.push_back(typed_operand(t, depth));
    if (rng_.chance(70)) {
      // Counts run from 0 to two past the width, so that a shift by the full width and beyond also
      // occurs: 0 to 10 for 8 bits.
      args.push_back(small_literal(Ty::kInt, 0, bits_of(t) + 2));
    } else {
      args.push_back(
          typed_operand(rng_.pick(std::vector<Ty>{Ty::kSint, Ty::kUsint, Ty::kInt}), depth));
    }
    return call(fn, t, std::move(args));
  }

  ExprPtr comparison(Ty, int depth) {
    // The result is BOOL whatever was asked for; the operands' type is drawn afresh and anchored,
    // so that the comparison is made in that type.
    Ty t = rng_.pick(all_types());
    std::vector<Op> ops = {Op::kEq, Op::kNe, Op::kLt, Op::kLe, Op::kGt, Op::kGe};
    Op op = rng_.pick(ops);
    std::vector<ExprPtr> operands;
    operands.push_back(expr(t, depth));
    operands.push_back(expr(t, depth));
    anchor(operands, t);
    return binary(op, Ty::kBool, std::move(operands[0]), std::move(operands[1]));
  }

  ExprPtr selection(Ty t, int depth) {
    std::vector<Fn> fns = {Fn::kSel, Fn::kMux, Fn::kMove};
    if (is_numeric(t) || is_bits(t) || is_temporal(t)) {
      fns.insert(fns.end(), {Fn::kMax, Fn::kMin, Fn::kLimit});
    }
    Fn fn = rng_.pick(fns);
    std::vector<ExprPtr> args;
    // Index of the first input that is of type t. The selector in front of it has its own type and
    // must be left out of anchoring.
    size_t first = 0;
    if (fn == Fn::kSel) {
      args.push_back(expr(Ty::kBool, depth));
      first = 1;
    } else if (fn == Fn::kMux) {
      // The literal index runs from -1 to 4 while there are two to four inputs, so indexes below
      // the first input and past the last occur as well.
      args.push_back(
          rng_.chance(40)
              ? small_literal(Ty::kInt, -1, 4)
              : typed_operand(
                    rng_.pick(std::vector<Ty>{Ty::kSint, Ty::kInt, Ty::kUsint, Ty::kDint}), depth));
      first = 1;
    }
    // SEL takes 2 inputs, LIMIT 3, MOVE 1, and MUX, MAX and MIN 2 to 4.
    int inputs = fn == Fn::kSel || fn == Fn::kLimit ? 2 + (fn == Fn::kLimit)
                 : fn == Fn::kMove                  ? 1
                                                    : rng_.between(2, 4);
    for (int i = 0; i < inputs; ++i) args.push_back(expr(t, depth));
    bool all_bare = true;
    // Checked before the arguments are moved into the call. If one input has a type, the rest are
    // literals that follow it, and anchor makes sure that this type is t.
    for (size_t i = first; i < args.size(); ++i) all_bare = all_bare && adaptable(*args[i]);
    bool literal_call = all_bare;
    if (!literal_call) anchor(args, t, first);
    ExprPtr e = call(fn, t, std::move(args));
    // Over untyped literals only, the call has no type of its own either: it takes its place's.
    e->bare = literal_call;
    return e;
  }

  // A_TO_B from another type into t.
  ExprPtr conversion(Ty t, int depth) {
    std::vector<Ty> sources;
    for (Ty from : all_types()) {
      if (from != t && converts(from, t)) sources.push_back(from);
    }
    if (sources.empty()) return nullptr;
    Ty from = rng_.pick(sources);
    std::vector<ExprPtr> args;
    // A random text would seldom be a number, so this conversion has a source of its own.
    if (from == Ty::kString && is_integer(t)) {
      args.push_back(number_text(depth));
    } else {
      args.push_back(expr(from, depth));
    }
    ExprPtr e = call(Fn::kConvert, t, std::move(args));
    // Replaces the 30 percent drawn in call, making the formal style rarer here.
    e->formal = rng_.chance(10);
    return e;
  }

  // The conversions whose results the language or the docs define for some values. Not yet:
  // BOOL, REAL, TIME and the bit strings to STRING and STRING to REAL, whose texts docs/st.md
  // does not state, and the bit strings to and from REAL (a bit copy or a value?).
  static bool converts(Ty from, Ty to) {
    // Does not compare from with to; conversion leaves out the equal pair itself. The rules with
    // REAL, TIME or STRING test is_integer and not is_whole, which keeps the bit strings out of
    // them.
    bool from_whole = is_whole(from) || from == Ty::kBool;
    bool to_whole = is_whole(to) || to == Ty::kBool;
    if (from_whole && to_whole) return true;
    if ((is_integer(from) || from == Ty::kBool) && is_real(to)) return true;
    if (is_real(from) && (is_integer(to) || to == Ty::kBool || is_real(to))) return true;
    if (from == Ty::kTime && (is_integer(to) || is_real(to))) return true;
    if ((is_integer(from) || is_real(from)) && to == Ty::kTime) return true;
    if (is_integer(from) && to == Ty::kString) return true;
    if (from == Ty::kDt && (to == Ty::kDate || to == Ty::kTod)) return true;
    return from == Ty::kString && is_integer(to);
  }

  // The text a STRING_TO_<integer> converts: mostly a number, the type's own or another's.
  ExprPtr number_text(int depth) {
    // In 40 percent of the draws the text comes from converting an integer of a randomly chosen
    // type, so it may lie outside the target: 300 for a USINT. Otherwise it is an arbitrary STRING
    // expression.
    if (rng_.chance(40)) {
      Ty from = rng_.pick(types_where(is_integer));
      std::vector<ExprPtr> args;
      args.push_back(expr(from, depth));
      return call(Fn::kConvert, Ty::kString, std::move(args));
    }
    return expr(Ty::kString, depth);
  }

  ExprPtr time_arithmetic(Ty t, int depth) {
    // Form 0 adds two times, 1 subtracts them, 2 multiplies by a number and 3 divides by one.
    int form = rng_.below(4);
    if (form <= 1) {
      std::vector<ExprPtr> operands;
      operands.push_back(expr(t, depth));
      operands.push_back(expr(t, depth));
      return binary(form ? Op::kSub : Op::kAdd, t, std::move(operands[0]), std::move(operands[1]));
    }
    Ty factor = rng_.pick(
        std::vector<Ty>{Ty::kSint, Ty::kInt, Ty::kDint, Ty::kUint, Ty::kReal, Ty::kLreal});
    ExprPtr n = rng_.chance(50) ? small_literal(Ty::kInt, -5, 10) : typed_operand(factor, 0);
    // The number stands beside a TIME, which cannot lend it a type, so an untyped literal is given
    // its own.
    if (adaptable(*n)) n->bare = false;
    if (is_real(factor) && rng_.chance(50)) n = literal(factor, false);
    // Only a product may have the number first; a quotient needs the TIME on the left.
    if (form == 2 && rng_.chance(30)) return binary(Op::kMul, t, std::move(n), expr(t, depth));
    return binary(form == 2 ? Op::kMul : Op::kDiv, t, typed_operand(t, depth), std::move(n));
  }

  // DT and TOD moved by a TIME.
  ExprPtr moved(Ty t, int depth) {
    if (t == Ty::kDate) return nullptr;
    // The TIME is the right operand in both cases. The left one must be exact, since it decides
    // the type of the result.
    Op op = rng_.chance(50) ? Op::kAdd : Op::kSub;
    return binary(op, t, typed_operand(t, depth), expr(Ty::kTime, depth));
  }

  // The TIME between two points in time of one type.
  ExprPtr difference(Ty t, int depth) {
    // Both operands are of the one type drawn, as dates, times of day and date-times are not mixed
    // in a subtraction.
    Ty of = rng_.pick(std::vector<Ty>{Ty::kDate, Ty::kTod, Ty::kDt});
    return binary(Op::kSub, t, typed_operand(of, depth), typed_operand(of, depth));
  }

  ExprPtr position(int depth) {
    // Character positions count from 1, so 0 is just below the first one, and 8 lies past the end
    // of short texts.
    if (rng_.chance(75)) return small_literal(Ty::kInt, 0, 8);
    return typed_operand(rng_.pick(std::vector<Ty>{Ty::kSint, Ty::kInt, Ty::kUsint}), depth);
  }

  ExprPtr text_function(Ty t, int depth) {
    Fn fn = rng_.pick(std::vector<Fn>{Fn::kConcat, Fn::kLeft, Fn::kRight, Fn::kMid, Fn::kInsert,
                                      Fn::kDelete, Fn::kReplace});
    std::vector<ExprPtr> args;
    args.push_back(expr(t, depth));
    // The arguments follow the order of the language: text, second text, length, position, leaving
    // out what a function does not take. The default branch is REPLACE, which takes all four.
    switch (fn) {
      case Fn::kConcat:
        for (int i = rng_.between(1, 2); i > 0; --i) args.push_back(expr(t, depth));
        break;
      case Fn::kLeft:
      case Fn::kRight:
        args.push_back(position(depth));
        break;
      case Fn::kMid:
      case Fn::kDelete:
        args.push_back(position(depth));
        args.push_back(position(depth));
        break;
      case Fn::kInsert:
        args.push_back(expr(t, depth));
        args.push_back(position(depth));
        break;
      default:
        args.push_back(expr(t, depth));
        args.push_back(position(depth));
        args.push_back(position(depth));
        break;
    }
    return call(fn, t, std::move(args));
  }

  // LEN and FIND give INT; wider types take them widened.
  ExprPtr text_measure(Ty t, int depth) {
    if (!widens(Ty::kInt, t)) return nullptr;
    std::vector<ExprPtr> args;
    args.push_back(expr(Ty::kString, depth));
    Fn fn = Fn::kLen;
    if (rng_.chance(50)) {
      fn = Fn::kFind;
      args.push_back(expr(Ty::kString, depth));
    }
    // The call is made as an INT even when a wider type is wanted, and a widening node goes around
    // it. Such a node is not exact, so anchor and typed_operand do not accept it as being of type
    // t.
    ExprPtr e = call(fn, Ty::kInt, std::move(args));
    if (t == Ty::kInt) return e;
    ExprPtr w = node(Op::kWiden, t);
    w->args.push_back(std::move(e));
    return w;
  }

  // ------------------------------------------------------------------ statements

  // Arrays or structures of one type, the one assignable to the other as a whole.
  bool twins(const Aggregate& a, const Aggregate& b) const {
    // Arrays have no structure name, so two made separately also match if bounds and element type
    // agree. Equal lower bounds and equal counts mean equal upper bounds.
    if (a.structure != b.structure || a.low != b.low || a.members.size() != b.members.size())
      return false;
    // One member is enough: array elements share a type, and structures with the same name come
    // from one field list.
    return p_.vars[a.members[0]].type == p_.vars[b.members[0]].type;
  }

  int assignable() {
    // Draws at random and rejects, for at most 20 tries. The name test shuts out the call counter
    // (N) and the FOR variables (I), while array elements and structure members (VA, VS) pass.
    for (int tries = 0; tries < 20; ++tries) {
      int v = rng_.below(static_cast<int>(p_.vars.size()));
      if (std::find(readonly_.begin(), readonly_.end(), v) == readonly_.end() &&
          p_.vars[v].name[0] == 'V' && p_.vars[v].enumeration < 0) {
        return v;
      }
    }
    // Declares a new variable when no draw was usable, so the caller always gets a target.
    return add_variable(rng_.pick(all_types()));
  }

  StmtPtr assignment() {
    auto s = std::make_unique<Stmt>();
    s->kind = StmtKind::kAssign;
    std::vector<int> enums = enum_vars();
    if (!enums.empty() && rng_.chance(15)) {  // E := E#B, E := F
      // The target comes first, because the value must be of the same enumeration.
      s->target = rng_.pick(enums);
      s->value = enum_operand(p_.vars[s->target].enumeration);
      return s;
    }
    if (!p_.aggregates.empty() && rng_.chance(25)) {
      int a = rng_.below(static_cast<int>(p_.aggregates.size()));
      // The reference stays valid while the value is generated, because aggregates are added only
      // before the statements. References into p_.vars would not, as expr may append to it.
      const Aggregate& g = p_.aggregates[a];
      // A whole copy from its twin, an element by a computed index, or a member by its name.
      for (size_t b = 0; b < p_.aggregates.size(); ++b) {
        if (static_cast<int>(b) != a && twins(g, p_.aggregates[b]) && rng_.chance(50)) {
          s->kind = StmtKind::kCopy;
          s->aggregate = a;
          s->source = static_cast<int>(b);
          return s;
        }
      }
      // With a computed index this member only supplies the element type. If there is no INT
      // variable to index with, or it is a structure, the index stays null and the member is
      // assigned by its name.
      s->target = rng_.pick(g.members);
      if (g.structure.empty()) s->index = computed_index(g);
      if (s->index) s->aggregate = a;
      s->value = expr(p_.vars[s->target].type.ty, rng_.between(1, 3));
      return s;
    }
    s->target = assignable();
    Ty t = p_.vars[s->target].type.ty;
    if (is_bits(t) && rng_.chance(30)) {  // one bit of it
      s->kind = StmtKind::kAssignBit;
      // Bits are numbered from 0, so the highest possible draw is the width minus one.
      s->bit = rng_.below(bits_of(t));
      s->value = expr(Ty::kBool, rng_.between(1, 3));
      return s;
    }
    s->value = expr(t, rng_.between(1, 4));
    return s;
  }

  // A bit of a bit-string variable, W.3.
  ExprPtr bit_read(Ty, int) {
    std::vector<int> words;
    for (Ty t : types_where(is_bits)) {
      for (int v : vars_of(t)) words.push_back(v);
    }
    // Declares a bit string if there is none yet, so this production always succeeds.
    int word = words.empty() ? add_variable(rng_.pick(types_where(is_bits))) : rng_.pick(words);
    ExprPtr e = node(Op::kBit, Ty::kBool);
    e->var = word;
    e->bit = rng_.below(bits_of(p_.vars[word].type.ty));
    return e;
  }

  // Passes the nesting on unchanged; the control statement that owns the block has already been
  // given one level less.
  Block block(int nesting, int count) {
    Block b;
    for (int i = 0; i < count; ++i) b.push_back(statement(nesting));
    return b;
  }

  StmtPtr statement(int nesting) {
    // Of ten draws, six give an assignment, two an IF, one a CASE and one a FOR. With no nesting
    // left the kind is 0, an assignment, which ends the recursion.
    int kind = nesting > 0 ? rng_.below(10) : 0;
    if (kind <= 5) return assignment();
    if (kind <= 7) return if_statement(nesting - 1);
    if (kind == 8) return case_statement(nesting - 1);
    return for_statement(nesting - 1);
  }

  StmtPtr if_statement(int nesting) {
    auto s = std::make_unique<Stmt>();
    s->kind = StmtKind::kIf;
    for (int i = rng_.between(1, 3); i > 0; --i) {
      // Conditions and branches are appended in pairs, so the branch at an index belongs to the
      // condition at the same index.
      s->conditions.push_back(expr(Ty::kBool, rng_.between(1, 3)));
      s->branches.push_back(block(nesting, rng_.between(1, 2)));
    }
    s->has_otherwise = rng_.chance(50);
    if (s->has_otherwise) s->otherwise = block(nesting, rng_.between(1, 2));
    return s;
  }

  StmtPtr case_statement(int nesting) {
    auto s = std::make_unique<Stmt>();
    s->kind = StmtKind::kCase;
    Ty t = rng_.pick(types_where(is_integer));
    // A remainder by 3 to 7 keeps the selector close to the labels, so that arms are actually
    // taken. The modulus is a literal unless anchor has to replace it.
    if (rng_.chance(50)) {
      std::vector<ExprPtr> operands;
      operands.push_back(expr(t, 2));
      operands.push_back(small_literal(t, 3, 7));
      anchor(operands, t);
      s->value = binary(Op::kMod, t, std::move(operands[0]), std::move(operands[1]));
    } else {
      s->value = typed_operand(t, 2);
    }
    // Labels from -3 upwards, disjoint and ascending.
    __int128 next = is_signed(t) ? -3 : 0;
    // next is the lowest value still free. From -3, a draw of 1 gives low = -2; a range of 2 more
    // gives high = 0 and next = 1, so the following label cannot overlap.
    for (int arms = rng_.between(1, 4); arms > 0; --arms) {
      CaseArm arm;
      for (int labels = rng_.between(1, 2); labels > 0; --labels) {
        __int128 low = next + rng_.between(0, 2);
        __int128 high = rng_.chance(30) ? low + rng_.between(1, 3) : low;
        arm.labels.push_back({low, high});
        next = high + 1;
      }
      arm.body = block(nesting, rng_.between(1, 2));
      s->arms.push_back(std::move(arm));
    }
    // Cannot collide with the labels above: at most eight of them advance by at most 6 each, so
    // they end at 44 for signed and 47 for unsigned types, below even the 127 of SINT.
    if (rng_.chance(15)) s->arms.back().labels.push_back({highest(t), highest(t)});
    s->has_otherwise = rng_.chance(50);
    if (s->has_otherwise) s->otherwise = block(nesting, 1);
    return s;
  }

  StmtPtr for_statement(int nesting) {
    auto s = std::make_unique<Stmt>();
    s->kind = StmtKind::kFor;
    Ty t = rng_.pick(types_where(is_integer));
    s->target = add_variable(t, "I");
    // Held in 128 bits, so that limits next to the ends of a 64-bit type can be computed and
    // tested without overflow.
    __int128 start, end, step = 1;
    int form = rng_.below(5);
    if (form == 0) {  // up to the last value
      // For SINT, 125 with step 2 runs 125, 127; the value after that, 129, no longer fits the
      // control variable.
      start = highest(t) - rng_.between(0, 4);
      end = highest(t);
      step = rng_.between(1, 2);
    } else if (form == 4 && is_unsigned(t)) {  // across the signed limit
      // For USINT the limit is 128, so a loop may run from 127 to 129, values that change sign if
      // taken as signed.
      start = (kOne << (bits_of(t) - 1)) - rng_.between(1, 3);
      end = start + rng_.between(1, 5);
    } else if (form == 1 && is_signed(t)) {  // down to the lowest value
      // The mirror image of form 0: for SINT, -126 with step -2 reaches -128, and -130 would be
      // outside the type.
      start = lowest(t) + rng_.between(0, 4);
      end = lowest(t);
      step = -rng_.between(1, 2);
    } else {
      // Also serves forms 1 and 4 where the sign of the type does not suit them. The end may lie
      // before the start, which gives a loop without passes. For an unsigned start of 0, an end of
      // -2 does not fit and becomes 0, which gives one pass.
      start = std::max<__int128>(lowest(t), rng_.between(-3, 5));
      end = start + rng_.between(-2, 7);
      if (!fits(end, t)) end = start;
      if (rng_.chance(40)) step = is_signed(t) ? rng_.between(-2, 3) : rng_.between(1, 3);
      // A step of 0 would never get to the end value.
      if (step == 0) step = 1;
    }
    // The conditions of a FOR hold the start, the end and, if present, the step, in this order.
    s->conditions.push_back(literal_of(t, start));
    std::vector<int> ends = vars_of(Ty::kSint);
    // The control variable is already declared and may itself be a SINT, so it is removed to keep
    // it from being its own limit.
    ends.erase(std::remove(ends.begin(), ends.end(), s->target), ends.end());
    // A SINT limit bounds the passes even where the control variable is wider: from -3 up to 127
    // takes 131.
    if (form == 3 && widens(Ty::kSint, t) && !ends.empty()) {  // up to a variable
      ExprPtr w = node(Op::kWiden, t);
      w->args.push_back(var(rng_.pick(ends)));
      s->conditions.push_back(t == Ty::kSint ? std::move(w->args[0]) : std::move(w));
    } else {
      s->conditions.push_back(literal_of(t, end));
    }
    // A step may be left out only when it is 1, which is what its absence means; at times 1 is
    // written out.
    if (step != 1 || rng_.chance(30)) s->conditions.push_back(literal_of(t, step));
    // Must be listed before the body is generated and removed only after it, so that the body does
    // not assign the variable.
    readonly_.push_back(s->target);
    Block body = block(nesting, rng_.between(1, 3));
    for (StmtKind leave : {StmtKind::kExitIf, StmtKind::kContinueIf}) {
      if (!rng_.chance(30)) continue;
      auto jump = std::make_unique<Stmt>();
      jump->kind = leave;
      jump->value = expr(Ty::kBool, 2);
      // Any position from the first to just past the last statement. The jump has a condition, so
      // the statements after it can still run.
      body.insert(body.begin() + rng_.below(static_cast<int>(body.size()) + 1), std::move(jump));
    }
    readonly_.pop_back();
    s->branches.push_back(std::move(body));
    return s;
  }

  // Unlike small_literal this does not clamp, so v must already fit t, as the start, end and step
  // computed in for_statement do.
  ExprPtr literal_of(Ty t, __int128 v) {
    ExprPtr e = node(Op::kLiteral, t);
    e->value = whole(t, v);
    e->bare = rng_.chance(70);
    return e;
  }
};

}  // namespace

// Each call uses a new generator, so nothing carries over from one program to the next.
Program generate(uint64_t seed, const Options& options) { return Generator(seed, options).run(); }

}  // namespace st_diff
