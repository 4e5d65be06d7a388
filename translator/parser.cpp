/*
 * Turns Structured Text into the syntax tree of its POUs, types and configuration by recursive
 * descent over one token cursor. A parse function that fails has reported the error and hands back
 * null or false; the loops over statements and declarations then skip ahead with recover() and go
 * on, so one run can report several errors. A POU's statements may be read twice: parse() goes
 * through the whole text and drops the bodies of POUs outside the library, and parse_body() reads
 * one of them again from the position that parse_pou() recorded. That second reading needs the
 * same text, since the position is an offset into it.
 */
#include "translator/parser.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "translator/locations.h"

namespace stc {

// The comparison is exact, so only the spelling in capitals counts. take_name() refuses these
// words as names. The properties of a TASK (INTERVAL, PRIORITY, SINGLE) are not among them, which
// is why parse_task() can read them as names.
bool is_keyword(const std::string& name) {
  static const std::set<std::string> words = {"PROGRAM",
                                              "END_PROGRAM",
                                              "FUNCTION_BLOCK",
                                              "END_FUNCTION_BLOCK",
                                              "FUNCTION",
                                              "END_FUNCTION",
                                              "VAR",
                                              "VAR_INPUT",
                                              "VAR_OUTPUT",
                                              "VAR_IN_OUT",
                                              "VAR_TEMP",
                                              "VAR_GLOBAL",
                                              "VAR_EXTERNAL",
                                              "END_VAR",
                                              "RETAIN",
                                              "NON_RETAIN",
                                              "CONSTANT",
                                              "IF",
                                              "THEN",
                                              "ELSIF",
                                              "ELSE",
                                              "END_IF",
                                              "CASE",
                                              "OF",
                                              "END_CASE",
                                              "FOR",
                                              "TO",
                                              "BY",
                                              "DO",
                                              "END_FOR",
                                              "WHILE",
                                              "END_WHILE",
                                              "REPEAT",
                                              "UNTIL",
                                              "END_REPEAT",
                                              "EXIT",
                                              "CONTINUE",
                                              "RETURN",
                                              "AND",
                                              "OR",
                                              "XOR",
                                              "NOT",
                                              "MOD",
                                              "TRUE",
                                              "FALSE",
                                              "CONFIGURATION",
                                              "END_CONFIGURATION",
                                              "RESOURCE",
                                              "END_RESOURCE",
                                              "ON",
                                              "TASK",
                                              "WITH",
                                              "ARRAY",
                                              "STRUCT",
                                              "END_STRUCT",
                                              "TYPE",
                                              "END_TYPE",
                                              "AT"};
  return words.count(name) > 0;
}

namespace {

// The cursor p_ and the nesting depth are the state shared by all parse functions. A function that
// expects a word or symbol moves the cursor only when it is there, so after a failure the cursor
// still stands at the offending token and recover() starts from it.
class Parser {
 public:
  Parser(TokenStream& tokens, Unit& unit, Diagnostics& diagnostics, bool library)
      : t_(tokens), unit_(unit), d_(diagnostics), library_(library) {}

  // Each branch takes at least the word it was chosen by, so the loop ends.
  void run() {
    while (!at_end()) {
      if (is("PROGRAM"))
        parse_pou(PouKind::kProgram, "END_PROGRAM");
      else if (is("FUNCTION_BLOCK"))
        parse_pou(PouKind::kFunctionBlock, "END_FUNCTION_BLOCK");
      else if (is("FUNCTION"))
        parse_pou(PouKind::kFunction, "END_FUNCTION");
      else if (is("CONFIGURATION"))
        parse_configuration();
      else if (is("TYPE"))
        parse_type_block();
      else {
        // One error covers the whole stretch up to the next word that opens a declaration; without
        // the skip below, each stray token would be reported on its own.
        error(cur().loc,
              "expected PROGRAM, FUNCTION_BLOCK, FUNCTION, TYPE or CONFIGURATION, found " +
                  describe(cur()));
        while (!at_end() && !is("PROGRAM") && !is("FUNCTION_BLOCK") && !is("FUNCTION") &&
               !is("CONFIGURATION") && !is("TYPE")) {
          ++p_;
        }
      }
    }
  }

 private:
  // The current token, the next one and the one before: the stream keeps them all.
  const Token& cur() const { return t_.at(p_); }
  const Token& next() const { return t_.at(p_ + 1); }  // at the end, kEnd again
  // Needs p_ > 0, since the index is unsigned and would wrap at the first token. Callers either
  // test for it or have consumed a token already.
  const Token& previous() const { return t_.at(p_ - 1); }
  bool at_end() const { return cur().kind == Tok::kEnd; }
  // Compared as views: a word of another length is told apart without reading its characters.
  bool is(std::string_view word) const { return cur().kind == Tok::kName && cur().text == word; }
  bool is_symbol(std::string_view s) const { return cur().kind == Tok::kSymbol && cur().text == s; }
  // Stays on the end token, so that cur() remains valid there and loops that test at_end() stop.
  void advance() {
    if (!at_end()) ++p_;
  }
  void error(const Loc& loc, const std::string& message) { d_.error(loc, message); }
  static std::string describe(const Token& token) {
    switch (token.kind) {
      case Tok::kName:
        return "'" + token.text + "'";
      case Tok::kSymbol:
        return "'" + token.text + "'";
      case Tok::kInt:
      case Tok::kReal:
        return "a number";
      case Tok::kTime:
        return "a time literal";
      case Tok::kString:
        return "a string";
      case Tok::kLocation:
        return "the location " + token.text;
      case Tok::kEnd:
        return "the end of the file";
    }
    return "?";
  }
  // Consumes the symbol only when it matches; otherwise the token stays for the caller's recovery.
  bool expect_symbol(const char* s) {
    if (is_symbol(s)) {
      advance();
      return true;
    }
    // A missing ';' belongs at the end of what it should close, where a reader looks for it.
    if (std::string(s) == ";" && p_ > 0) {
      error(previous().end,
            "expected ';' after " + describe(previous()) + ", found " + describe(cur()));
      return false;
    }
    error(cur().loc, std::string("expected '") + s + "', found " + describe(cur()));
    return false;
  }
  bool expect_word(const char* w) {
    if (is(w)) {
      advance();
      return true;
    }
    error(cur().loc, std::string("expected ") + w + ", found " + describe(cur()));
    return false;
  }
  // On failure nothing is consumed and neither result is written, so parse_pou() can tell from an
  // unset location that the name was missing. `loc` may be null.
  bool take_name(std::string* name, Loc* loc) {
    if (cur().kind != Tok::kName || is_keyword(cur().text)) {
      error(cur().loc, "expected a name, found " + describe(cur()));
      return false;
    }
    *name = cur().text;
    if (loc) *loc = cur().loc;
    advance();
    return true;
  }

  // Skips to the end of the broken statement or declaration: past the next ';', or up to a word
  // that ends or continues the enclosing construct.
  void recover() {
    static const std::set<std::string> stops = {
        "END_IF",       "ELSIF",    "ELSE",         "END_CASE",          "END_FOR",
        "END_WHILE",    "UNTIL",    "END_REPEAT",   "END_PROGRAM",       "END_FUNCTION_BLOCK",
        "END_FUNCTION", "END_VAR",  "VAR",          "VAR_INPUT",         "VAR_OUTPUT",
        "VAR_IN_OUT",   "VAR_TEMP", "END_RESOURCE", "END_CONFIGURATION", "END_TYPE",
        "END_STRUCT"};
    while (!at_end()) {
      if (is_symbol(";")) {
        advance();
        return;
      }
      // The stop word is not consumed, because the loop of the enclosing construct has to see it.
      // A caller whose statement began at that very word gets no progress from here and must
      // advance by itself, or it would loop forever.
      if (cur().kind == Tok::kName && stops.count(cur().text)) return;
      advance();
    }
  }

  // Reads a type where one is used: a shape (ARRAY, STRUCT or a parenthesis), or a name with an
  // optional length or range. STRING is tested before the subrange, so that STRING(20) is a length
  // while INT(0..10) goes to parse_subrange().
  bool parse_type(TypeRef* type) {
    type->loc = cur().loc;
    if (is("ARRAY") || is("STRUCT") || is_symbol("(")) return parse_type_shape(type);
    if (cur().kind != Tok::kName || is_keyword(cur().text)) {
      error(cur().loc, "expected a type name, found " + describe(cur()));
      return false;
    }
    type->name = cur().text;
    advance();
    if (type->name == "STRING" && (is_symbol("[") || is_symbol("("))) {
      // The closing bracket must be of the same sort as the opening one: STRING[20] or STRING(20).
      const char* close = is_symbol("[") ? "]" : ")";
      advance();
      if (cur().kind != Tok::kInt) {
        error(cur().loc, "expected the length of the STRING");
        return false;
      }
      // Capped before the cast, so that a huge number cannot overflow the int: 5000000 becomes
      // 100000.
      type->string_length = cur().int_value > 100000 ? 100000 : static_cast<int>(cur().int_value);
      advance();
      if (!expect_symbol(close)) return false;
    } else if (is_symbol("(")) {
      return parse_subrange(type);
    }
    return true;
  }

#include "translator/parser_types.inc"

  // Reads one section from its opening word through END_VAR and appends its variables to the POU.
  // The section and its qualifiers apply to each variable declared in it.
  void parse_var_section(Pou& pou) {
    Section section = Section::kVar;
    Loc section_loc = cur().loc;
    std::string word = cur().text;
    if (word == "VAR_INPUT")
      section = Section::kInput;
    else if (word == "VAR_OUTPUT")
      section = Section::kOutput;
    else if (word == "VAR_IN_OUT")
      section = Section::kInOut;
    else if (word == "VAR_TEMP")
      section = Section::kTemp;
    else if (word == "VAR_GLOBAL")
      section = Section::kGlobal;
    else if (word == "VAR_EXTERNAL")
      section = Section::kExternal;
    else if (word != "VAR")
      error(section_loc, word + " sections are not supported");
    advance();
    bool retain = false, constant = false;
    // The qualifiers may come in any order and may repeat. NON_RETAIN is accepted but changes
    // nothing, as `retain` starts out false.
    while (is("RETAIN") || is("NON_RETAIN") || is("CONSTANT")) {
      if (is("RETAIN")) retain = true;
      if (is("CONSTANT")) constant = true;
      advance();
    }
    while (!at_end() && !is("END_VAR")) {
      // These words show that END_VAR was forgotten. The word is left in place, so that the caller
      // goes on with the next section or the end of the POU instead of reading it as a variable's
      // name.
      if (is("VAR") || is("VAR_INPUT") || is("VAR_OUTPUT") || is("VAR_IN_OUT") || is("VAR_TEMP") ||
          is("END_PROGRAM") || is("END_FUNCTION_BLOCK") || is("END_FUNCTION") ||
          is("END_RESOURCE") || is("END_CONFIGURATION")) {
        error(cur().loc, "expected END_VAR, found " + describe(cur()));
        return;
      }
      size_t before = p_;
      std::vector<std::pair<std::string, Loc>> names;
      bool ok = true;
      // Collects the names that share one type and initial value, as in A, B, C : INT := 5;
      while (true) {
        std::string name;
        Loc loc;
        if (!take_name(&name, &loc)) {
          ok = false;
          break;
        }
        names.emplace_back(name, loc);
        if (!is_symbol(",")) break;
        advance();
      }
      TypeRef type;
      ExprPtr init;
      Token location;
      if (ok && is("AT")) ok = parse_location(names.size(), &location);
      ok = ok && expect_symbol(":") && parse_type(&type);
      if (ok && is_symbol(":=")) {
        advance();
        init = parse_initializer();
        ok = init != nullptr;
      }
      // Remembers that all up to the ';' was read well, so that the leniency below applies to a
      // missing ';' and not to a broken type or initial value.
      bool parsed = ok;
      ok = ok && expect_symbol(";");
      // A declaration that lacks only its ';' stands when the next one starts on its own line.
      if (!ok && parsed && missing_only_the_semicolon()) ok = true;
      if (!ok) {
        recover();
        if (p_ == before) advance();  // always make progress
        continue;
      }
      for (size_t i = 0; i < names.size(); ++i) {
        VarDecl decl;
        decl.name = names[i].first;
        decl.loc = names[i].second;
        decl.type = type;
        decl.section = section;
        decl.retain = retain;
        decl.constant = constant;
        decl.location = location.text;
        decl.location_loc = location.loc;
        // Each variable owns its initial value alone. For A, B, C : INT := 5; the first two get
        // copies and C takes the original, so `init` must not be moved before the last name.
        if (init) decl.init = i + 1 == names.size() ? std::move(init) : clone(*init);
        pou.vars.push_back(std::move(decl));
      }
    }
    expect_word("END_VAR");
  }

  // AT and the location of one variable: %IX0.0, checked for its form here and for its type and
  // place once the declarations are known. A wrong location is reported and left out; the
  // declaration stands, so that the uses of the variable raise no further errors.
  bool parse_location(size_t names, Token* location) {
    // Kept for the error about several names, which points at AT rather than at the location.
    Loc at = cur().loc;
    advance();
    // Only a missing location fails the declaration. A malformed one has been consumed by the time
    // it is reported, so parsing can continue at the ':'.
    if (cur().kind != Tok::kLocation) {
      error(cur().loc, "expected a location such as %IX0.0 after AT, found " + describe(cur()));
      return false;
    }
    Token given = cur();
    advance();
    std::string problem;
    if (!read_location(given.text, nullptr, &problem)) {
      error(given.loc, "malformed location " + given.text + ": " + problem);
    } else if (names > 1) {
      error(at, "a location belongs to one variable; declare each located variable on its own");
    } else {
      *location = given;
    }
    return true;
  }

  // A deep copy, argument values included. It goes field by field, so a field added to Expr or
  // Argument must be added here too; otherwise, of several variables declared together, only the
  // last would keep it.
  static ExprPtr clone(const Expr& e) {
    auto copy = std::make_unique<Expr>();
    copy->kind = e.kind;
    copy->loc = e.loc;
    copy->text = e.text;
    copy->int_value = e.int_value;
    copy->real_value = e.real_value;
    copy->time_ns = e.time_ns;
    copy->time_kind = e.time_kind;
    copy->str = e.str;
    copy->type_prefix = e.type_prefix;
    copy->negative = e.negative;
    copy->bit = e.bit;
    copy->op = e.op;
    copy->height = e.height;
    for (const ExprPtr& o : e.operands) copy->operands.push_back(clone(*o));
    for (const Argument& a : e.arguments) {
      Argument b;
      b.name = a.name;
      b.name_loc = a.name_loc;
      b.output = a.output;
      if (a.value) b.value = clone(*a.value);
      copy->arguments.push_back(std::move(b));
    }
    return copy;
  }

  // Reads a POU from its opening word through its END word. It is added to the unit even after
  // errors, with whatever could be read of it.
  void parse_pou(PouKind kind, const char* end_word) {
    Pou pou;
    pou.kind = kind;
    pou.library = library_;
    pou.loc = cur().loc;
    advance();
    Loc name_loc;
    // A missing name does not stop the parse, so the errors in the sections and statements are
    // still reported.
    if (!take_name(&pou.name, &name_loc)) pou.name = "";
    // An unset location means that the name was missing; the opening word's place then serves
    // instead.
    pou.loc = name_loc.file >= 0 ? name_loc : pou.loc;
    // A FUNCTION without ": TYPE" has no result and is called as a statement; a name that starts
    // no statement there is a result type that lacks its ':'.
    if (kind == PouKind::kFunction && is_symbol(":")) {
      advance();
      parse_type(&pou.result);
    } else if (kind == PouKind::kFunction && cur().kind == Tok::kName && !is_keyword(cur().text) &&
               !(next().kind == Tok::kSymbol &&
                 (next().text == ":=" || next().text == "(" || next().text == "."))) {
      // The word is still read as the result type; left in place, it would be taken for the start
      // of the first statement. Thus FUNCTION F INT gives one error, while in FUNCTION F X := 1;
      // the X starts a statement.
      error(cur().loc, "expected ':' before the result type " + describe(cur()));
      parse_type(&pou.result);
    }
    while (is("VAR") || is("VAR_INPUT") || is("VAR_OUTPUT") || is("VAR_IN_OUT") || is("VAR_TEMP") ||
           is("VAR_GLOBAL") || is("VAR_EXTERNAL")) {
      parse_var_section(pou);
    }
    pou.file = previous().loc.file;
    // The place of the last token before the statements: END_VAR, the result type or the POU's
    // name. It has to be taken before parse_body() moves the cursor. The free function
    // parse_body() starts its token stream here and steps over that one token.
    pou.body_from = {previous().offset, previous().loc.line, previous().loc.column};
    pou.body = parse_body();
    // The parse was needed all the same: it reported the errors in the statements and brought the
    // cursor to the END word.
    if (!library_) pou.body = Block();  // parsed again when lowered
    expect_word(end_word);
    unit_.pous.push_back(std::move(pou));
  }

 public:
  // A POU's statements, up to the END word that closes it, from the current token.
  Block parse_body() {
    // Any of the three stops the body, whatever the POU's kind. A PROGRAM closed by END_FUNCTION
    // therefore ends here, and parse_pou() reports the wrong word.
    static const std::set<std::string> ends = {"END_PROGRAM", "END_FUNCTION_BLOCK", "END_FUNCTION"};
    return parse_block(ends);
  }
  void skip_one() { ++p_; }

 private:
  // Reads statements until one of the words in `ends`, which is left for the caller to check and
  // consume. Statements that failed are left out of the block, the good ones around them stay.
  Block parse_block(const std::set<std::string>& ends) {
    Block block;
    while (!at_end()) {
      if (cur().kind == Tok::kName && ends.count(cur().text)) break;
      if (is("END_PROGRAM") || is("END_FUNCTION_BLOCK") || is("END_FUNCTION") || is("PROGRAM") ||
          is("FUNCTION_BLOCK") || is("FUNCTION")) {
        break;  // the enclosing construct is not closed; its own check reports it
      }
      // An empty statement: a lone or doubled ';' is allowed and leaves nothing in the tree.
      if (is_symbol(";")) {
        advance();
        continue;
      }
      size_t before = p_;
      StmtPtr s = parse_statement();
      if (s) {
        block.push_back(std::move(s));
      } else {
        recover();
        // A stray END_IF shows the need: parse_statement() refuses it without consuming it and
        // recover() stops at it at once, so only this step gets past it.
        if (p_ == before) advance();
      }
    }
    return block;
  }

  // Takes the location of the current token, so it is called before the opening word is consumed.
  // Assignments and calls are recognised only after their first part was read and set the location
  // anew.
  StmtPtr make(StmtKind kind) {
    auto s = std::make_unique<Stmt>();
    s->kind = kind;
    s->loc = cur().loc;
    return s;
  }

  // The ';' that ends a statement. When it is missing and the next statement starts on a line of
  // its own, the statement stands and the next one is read as such: only the ';' was missing.
  bool end_statement() {
    if (is_symbol(";")) {
      advance();
      return true;
    }
    // The error is reported in either case; the result only decides whether the statement is kept
    // and the caller spared a recover().
    expect_symbol(";");
    return missing_only_the_semicolon();
  }
  bool missing_only_the_semicolon() const {
    // With A := 1 on one line and B := 2; on the next, only the ';' is taken to be missing and
    // both statements stand. On a single line the result is false, and recover() skips past the
    // ';' after the 2. The end of the file never counts as a next statement.
    return p_ > 0 && cur().kind != Tok::kEnd && cur().loc.line > previous().end.line;
  }

  // The word that closes a statement; when it is missing, a note points at the statement it
  // would close.
  bool expect_closing(const char* word, const Stmt& opened, const char* opener) {
    if (expect_word(word)) return true;
    d_.note(opened.loc, std::string("to match this '") + opener + "'");
    return false;
  }

  // Returns null once an error has been reported; the calling loop then recovers. Keywords choose
  // the statement, and what starts with a name is an assignment or a call, told apart by what
  // follows.
  StmtPtr parse_statement() {
    Nest nest(*this);
    // nested_too_deeply() always returns true; it stands in the condition only to report the error
    // on the way out.
    if (nest.too_deep() && nested_too_deeply()) return nullptr;
    if (is("IF")) return parse_if();
    if (is("CASE")) return parse_case();
    if (is("FOR")) return parse_for();
    if (is("WHILE")) return parse_while();
    if (is("REPEAT")) return parse_repeat();
    if (is("EXIT") || is("RETURN") || is("CONTINUE")) {
      StmtPtr s = make(is("EXIT")     ? StmtKind::kExit
                       : is("RETURN") ? StmtKind::kReturn
                                      : StmtKind::kContinue);
      advance();
      return end_statement() ? std::move(s) : nullptr;
    }
    if (cur().kind != Tok::kName || is_keyword(cur().text)) {
      error(cur().loc, "expected a statement, found " + describe(cur()));
      return nullptr;
    }
    Loc loc = cur().loc;
    // Reads either the target of an assignment or a whole call with its arguments. Whether a
    // target can be written is not decided here: F(1) := 2; parses as an assignment too.
    ExprPtr lhs = parse_primary();
    if (!lhs) return nullptr;
    if (is_symbol(":=")) {
      StmtPtr s = make(StmtKind::kAssign);
      // The statement is placed at its first name, not at the ':=' where make() was called.
      s->loc = loc;
      advance();
      s->target = std::move(lhs);
      s->value = parse_expression();
      if (!s->value) return nullptr;
      return end_statement() ? std::move(s) : nullptr;
    }
    if (lhs->kind == ExprKind::kCall) {
      StmtPtr s = make(StmtKind::kCall);
      s->loc = loc;
      s->value = std::move(lhs);
      return end_statement() ? std::move(s) : nullptr;
    }
    error(cur().loc, "expected ':=' or a call, found " + describe(cur()));
    return nullptr;
  }

  // IF and each ELSIF add a condition and block to `branches`, in the order written; `body` holds
  // the ELSE part. has_else keeps an empty ELSE distinct from none at all.
  StmtPtr parse_if() {
    StmtPtr s = make(StmtKind::kIf);
    advance();
    static const std::set<std::string> ends = {"ELSIF", "ELSE", "END_IF"};
    while (true) {
      ExprPtr condition = parse_expression();
      if (!condition || !expect_word("THEN")) return nullptr;
      Block body = parse_block(ends);
      s->branches.emplace_back(std::move(condition), std::move(body));
      if (is("ELSIF")) {
        advance();
        continue;
      }
      break;
    }
    if (is("ELSE")) {
      advance();
      s->has_else = true;
      // After ELSE only END_IF ends the block, so a later ELSIF is reported as something that is
      // no statement.
      static const std::set<std::string> end_if = {"END_IF"};
      s->body = parse_block(end_if);
    }
    if (!expect_closing("END_IF", *s, "IF")) return nullptr;
    // The ';' after the closing word is optional, here and after the loops and CASE.
    if (is_symbol(";")) advance();
    return s;
  }

  // Tells by at most two tokens whether a new CASE branch begins, since no word closes the one
  // before. RED: and RED, BLUE: and 1..5: start labels, while RED := 1; is a statement because
  // ':=' is a symbol of its own.
  bool starts_case_label() const {
    if (cur().kind == Tok::kInt) return true;
    if (is_symbol("-") && next().kind == Tok::kInt) return true;
    if (cur().kind == Tok::kName && !is_keyword(cur().text) && next().kind == Tok::kSymbol &&
        (next().text == "," || next().text == ":" || next().text == "..")) {
      return true;
    }
    return false;
  }

  StmtPtr parse_case() {
    StmtPtr s = make(StmtKind::kCase);
    advance();
    s->value = parse_expression();
    if (!s->value || !expect_word("OF")) return nullptr;
    while (!at_end() && !is("ELSE") && !is("END_CASE")) {
      if (!starts_case_label()) {
        error(cur().loc, "expected a CASE label, found " + describe(cur()));
        return nullptr;
      }
      CaseBranch branch;
      // For 1, 3..5: this gives two labels, the first with low 1 and no `high`, the second with
      // low 3 and high 5.
      while (true) {
        CaseLabel label;
        // Labels are read at the level of + and -, so 2 + 1: is accepted, while a comparison stops
        // at its operator and is reported as a missing ':'.
        label.low = parse_additive();
        if (!label.low) return nullptr;
        if (is_symbol("..")) {
          advance();
          label.high = parse_additive();
          if (!label.high) return nullptr;
        }
        branch.labels.push_back(std::move(label));
        if (!is_symbol(",")) break;
        advance();
      }
      if (!expect_symbol(":")) return nullptr;
      // parse_block() cannot be used here, because a branch also ends where the next label starts
      // and not only at a fixed word. The handling of empty and broken statements is the same as
      // there.
      while (!at_end() && !is("ELSE") && !is("END_CASE") && !starts_case_label()) {
        if (is_symbol(";")) {
          advance();
          continue;
        }
        size_t before = p_;
        StmtPtr inner = parse_statement();
        if (inner) {
          branch.body.push_back(std::move(inner));
        } else {
          recover();
          if (p_ == before) advance();
        }
      }
      s->cases.push_back(std::move(branch));
    }
    if (is("ELSE")) {
      advance();
      s->has_else = true;
      static const std::set<std::string> ends = {"END_CASE"};
      s->body = parse_block(ends);
    }
    if (!expect_closing("END_CASE", *s, "CASE")) return nullptr;
    if (is_symbol(";")) advance();
    return s;
  }

  // Keeps the start value in `value`, the limit in `end` and the increment in `step`, which stays
  // null without BY.
  StmtPtr parse_for() {
    StmtPtr s = make(StmtKind::kFor);
    advance();
    // The control variable is a plain name, built here rather than by parse_primary(): FOR A.B :=
    // 1 is reported at the '.', where ':=' was expected.
    auto target = std::make_unique<Expr>();
    target->kind = ExprKind::kName;
    target->loc = cur().loc;
    if (!take_name(&target->text, nullptr)) return nullptr;
    s->target = std::move(target);
    if (!expect_symbol(":=")) return nullptr;
    s->value = parse_expression();
    if (!s->value || !expect_word("TO")) return nullptr;
    s->end = parse_expression();
    if (!s->end) return nullptr;
    if (is("BY")) {
      advance();
      s->step = parse_expression();
      if (!s->step) return nullptr;
    }
    if (!expect_word("DO")) return nullptr;
    static const std::set<std::string> ends = {"END_FOR"};
    s->body = parse_block(ends);
    if (!expect_closing("END_FOR", *s, "FOR")) return nullptr;
    if (is_symbol(";")) advance();
    return s;
  }

  StmtPtr parse_while() {
    StmtPtr s = make(StmtKind::kWhile);
    advance();
    s->value = parse_expression();
    if (!s->value || !expect_word("DO")) return nullptr;
    static const std::set<std::string> ends = {"END_WHILE"};
    s->body = parse_block(ends);
    if (!expect_closing("END_WHILE", *s, "WHILE")) return nullptr;
    if (is_symbol(";")) advance();
    return s;
  }

  // The body comes before the condition, so UNTIL closes the block and END_REPEAT follows the
  // condition.
  StmtPtr parse_repeat() {
    StmtPtr s = make(StmtKind::kRepeat);
    advance();
    static const std::set<std::string> ends = {"UNTIL"};
    s->body = parse_block(ends);
    if (!expect_closing("UNTIL", *s, "REPEAT")) return nullptr;
    s->value = parse_expression();
    if (!s->value || !expect_word("END_REPEAT")) return nullptr;
    if (is_symbol(";")) advance();
    return s;
  }

  // ---- expressions, loosest binding first ----

  ExprPtr binary(const std::string& op, const Loc& loc, ExprPtr a, ExprPtr b) {
    auto e = std::make_unique<Expr>();
    e->kind = ExprKind::kBinary;
    e->loc = loc;
    e->text = op;
    e->height = 1 + std::max(a->height, b->height);
    // The result needs no check: the callers pass only operators that have a row, with "&" already
    // turned into AND. The height above counts one level over the taller operand, so operands of 3
    // and 5 give 6.
    operator_by_text(op, false, &e->op);
    e->operands.push_back(std::move(a));
    e->operands.push_back(std::move(b));
    return e;
  }

  // The tree of an expression is at most kMaxHeight levels deep, whatever mix of nesting and
  // chains builds it: the checker and the emitter recurse over it.
  ExprPtr bounded(ExprPtr e) {
    // A null, whose error was reported before, passes through unchanged.
    if (e && e->height > kMaxHeight) {
      error(e->loc, "expression is too deep (more than " + std::to_string(kMaxHeight) +
                        " levels of operators and calls); split it");
      return nullptr;
    }
    return e;
  }

  // Reads one level of binary operators: operands come from `next`, the tighter level, and each
  // further operator takes the tree so far as its left side. 10 - 3 - 2 thus becomes (10 - 3) - 2.
  // Returns null when an operand fails or a limit is passed.
  template <typename Next>
  ExprPtr left_assoc(Next next, std::initializer_list<std::string_view> ops) {
    ExprPtr lhs = (this->*next)();
    int chain = 0;
    while (lhs) {
      const std::string_view* matched = nullptr;
      for (const std::string_view& op : ops) {
        if ((cur().kind == Tok::kName || cur().kind == Tok::kSymbol) && cur().text == op) {
          matched = &op;
        }
      }
      if (!matched) break;
      // Each operator adds a level to the left side although this loop does not recurse, so a long
      // chain makes a deep tree. The operator after the 500th is refused.
      if (++chain > kMaxChain) {
        error(cur().loc, "expression is too long (more than " + std::to_string(kMaxChain) +
                             " operators in a row); split it");
        return nullptr;
      }
      Loc loc = cur().loc;
      advance();
      ExprPtr rhs = (this->*next)();
      if (!rhs) return nullptr;
      std::string op(*matched);
      // Both spellings leave one text in the tree.
      if (op == "&") op = "AND";
      lhs = bounded(binary(op, loc, std::move(lhs), std::move(rhs)));
    }
    return lhs;
  }

 public:
  // The entry for a whole expression, at the loosest level. Each function below names the next
  // tighter one, and that order is the precedence: A OR B AND C = 1 + 2 is read as A OR (B AND (C
  // = (1 + 2))).
  ExprPtr parse_expression() { return left_assoc(&Parser::parse_xor, {"OR"}); }

 private:
  ExprPtr parse_xor() { return left_assoc(&Parser::parse_and, {"XOR"}); }
  ExprPtr parse_and() { return left_assoc(&Parser::parse_equality, {"AND", "&"}); }
  ExprPtr parse_equality() { return left_assoc(&Parser::parse_relation, {"=", "<>"}); }
  ExprPtr parse_relation() { return left_assoc(&Parser::parse_additive, {"<", ">", "<=", ">="}); }
  ExprPtr parse_additive() { return left_assoc(&Parser::parse_term, {"+", "-"}); }
  ExprPtr parse_term() { return left_assoc(&Parser::parse_unary, {"*", "/", "MOD"}); }

  // Prefix operators bind looser than ** and tighter than the other binary ones: -A ** 2 is -(A **
  // 2), and NOT A = B is (NOT A) = B.
  ExprPtr parse_unary() {
    // Counted here because parentheses and call arguments lead back through this function, as does
    // a row of prefix operators, so the recursion cannot outgrow the limit.
    Nest nest(*this);
    if (nest.too_deep() && nested_too_deeply()) return nullptr;
    if (is_symbol("-") || is_symbol("+") || is("NOT")) {
      auto e = std::make_unique<Expr>();
      e->kind = ExprKind::kUnary;
      e->loc = cur().loc;
      e->text = cur().text;
      // Looked up as a prefix operator, so "-" becomes kNegate and not kSub.
      operator_by_text(e->text, true, &e->op);
      advance();
      ExprPtr operand = parse_unary();
      if (!operand) return nullptr;
      e->height = 1 + operand->height;
      e->operands.push_back(std::move(operand));
      return bounded(std::move(e));
    }
    return parse_power();
  }

  // Groups from the left: 2 ** 3 ** 2 is (2 ** 3) ** 2, which is 64 and not 512.
  ExprPtr parse_power() {
    ExprPtr lhs = parse_primary();
    int chain = 0;
    while (lhs && is_symbol("**")) {
      if (++chain > kMaxChain) {
        error(cur().loc, "expression is too long; split it");
        return nullptr;
      }
      Loc loc = cur().loc;
      advance();
      // An exponent may carry a sign, as in 2 ** -1. parse_unary() then also takes the powers that
      // follow: 2 ** -A ** 2 is 2 ** (-(A ** 2)).
      ExprPtr rhs = is_symbol("-") || is_symbol("+") ? parse_unary() : parse_primary();
      if (!rhs) return nullptr;
      lhs = bounded(binary("**", loc, std::move(lhs), std::move(rhs)));
    }
    return lhs;
  }

  // Reads a literal, an expression in parentheses, or a name with its call, members and indices.
  // The node takes the token's place, type prefix and sign before the kind is known.
  ExprPtr parse_primary() {
    const Token& token = cur();
    auto e = std::make_unique<Expr>();
    e->loc = token.loc;
    e->type_prefix = token.type_prefix;
    e->negative = token.negative;
    switch (token.kind) {
      case Tok::kInt:
        // The lexer marks integer tokens that stand for a BOOL; they take the same kind as TRUE
        // and FALSE, with the value in int_value.
        e->kind = token.boolean ? ExprKind::kBool : ExprKind::kInt;
        e->int_value = token.int_value;
        advance();
        return e;
      case Tok::kReal:
        e->kind = ExprKind::kReal;
        e->real_value = token.real_value;
        advance();
        return e;
      case Tok::kTime:
        e->kind = ExprKind::kTime;
        e->time_ns = token.time_ns;
        e->time_kind = token.time_kind;
        advance();
        return e;
      case Tok::kString:
        e->kind = ExprKind::kString;
        e->str = token.str;
        advance();
        return e;
      case Tok::kSymbol:
        // Parentheses leave no node of their own, as the shape of the tree holds the grouping.
        // They add to the nesting depth but not to the height.
        if (token.text == "(") {
          advance();
          ExprPtr inner = parse_expression();
          if (!inner || !expect_symbol(")")) return nullptr;
          return inner;
        }
        error(token.loc, "expected a value, found " + describe(token));
        return nullptr;
      case Tok::kLocation:
        error(token.loc, token.text +
                             " is a location, not a value: declare a variable at it (NAME AT " +
                             token.text + " : type;) and use its name");
        return nullptr;
      case Tok::kEnd:
        error(token.loc, "expected a value, found the end of the file");
        return nullptr;
      case Tok::kName:
        break;
    }
    if (token.text == "TRUE" || token.text == "FALSE") {
      e->kind = ExprKind::kBool;
      e->int_value = token.text == "TRUE";
      advance();
      return e;
    }
    // The operators that are standard functions as well: AND(A, B) is a call where a value starts.
    bool operator_function =
        (token.text == "AND" || token.text == "OR" || token.text == "XOR" || token.text == "MOD") &&
        next().kind == Tok::kSymbol && next().text == "(";
    // NOT is missing from the operators above because parse_unary() takes it first: NOT(A) is a
    // prefix operator on a value in parentheses.
    if (is_keyword(token.text) && !operator_function) {
      error(token.loc, "expected a value, found " + describe(token));
      return nullptr;
    }
    e->kind = ExprKind::kName;
    e->text = token.text;
    advance();
    if (is_symbol("(")) {
      e->kind = ExprKind::kCall;
      advance();
      if (!parse_arguments(*e)) return nullptr;
      // A call stands one level above its tallest argument. The values are not null here, as
      // parse_arguments() fails when one cannot be read.
      for (const Argument& a : e->arguments) e->height = std::max(e->height, 1 + a.value->height);
      e = bounded(std::move(e));
      if (!e) return nullptr;
    }
    // Each '.' or '[' wraps what was read so far, so in A.B.C the outermost node is C and its
    // operand is A.B.
    int members = 0;
    while (is_symbol(".") || is_symbol("[")) {
      if (++members > kMaxChain) {
        error(cur().loc, "member access is too long");
        return nullptr;
      }
      if (is_symbol("[")) {
        e = parse_index(std::move(e));
        if (!e) return nullptr;
        continue;
      }
      advance();
      auto member = std::make_unique<Expr>();
      member->kind = ExprKind::kMember;
      member->loc = cur().loc;
      // Only a bare number is a bit. One with a type prefix falls through to take_name(), which
      // reports it.
      if (cur().kind == Tok::kInt && cur().type_prefix.empty() && !cur().boolean) {
        // A bit of a bit string, W.3: the member is the bit's number.
        member->int_value = cur().int_value;
        member->text = std::to_string(cur().int_value);
        member->bit = true;
        advance();
      } else if (!take_name(&member->text, nullptr)) {
        return nullptr;
      }
      member->height = 1 + e->height;
      member->operands.push_back(std::move(e));
      e = std::move(member);
    }
    // Calls an instance reached through a member or an index, as in S.T1(IN := X). A plain name
    // with '(' became a call above, so without members there is nothing to do here.
    if (members > 0 && is_symbol("(")) return parse_instance_call(std::move(e));
    return e;
  }

  // Starts behind the '(' and consumes the ')'. Positional and named arguments may be mixed as far
  // as the parser is concerned; a positional one keeps an empty name.
  bool parse_arguments(Expr& call) {
    if (is_symbol(")")) {
      advance();
      return true;
    }
    while (true) {
      Argument arg;
      // Needs the look at the next token: in F(IN := X) the name would otherwise be read as the
      // argument's value, and the ':=' reported. The '=>' marks an output.
      if (cur().kind == Tok::kName && next().kind == Tok::kSymbol &&
          (next().text == ":=" || next().text == "=>")) {
        arg.name = cur().text;
        arg.name_loc = cur().loc;
        arg.output = next().text == "=>";
        advance();
        advance();
      }
      arg.value = parse_expression();
      if (!arg.value) return false;
      call.arguments.push_back(std::move(arg));
      // A comma must be followed by another argument, so F(A,) is reported at the ')'.
      if (is_symbol(",")) {
        advance();
        continue;
      }
      return expect_symbol(")");
    }
  }

  // CONFIGURATION NAME [VAR_GLOBAL ...] [RESOURCE NAME ON TYPE [VAR_GLOBAL ...] TASK ...;
  // PROGRAM ...; END_RESOURCE] END_CONFIGURATION. What the declarations mean is checked once
  // every POU is known (configuration.cpp).
  void parse_configuration() {
    Configuration& c = unit_.configuration;
    // A second CONFIGURATION is reported but still read, into the same object, so the cursor ends
    // up behind it.
    if (c.present) error(cur().loc, "only one CONFIGURATION is supported");
    c.present = true;
    c.loc = cur().loc;
    advance();
    take_name(&c.name, nullptr);
    // Decides whether a VAR_GLOBAL section belongs to the resource or to the configuration around
    // it.
    bool in_resource = false;
    while (!at_end() && !is("END_CONFIGURATION")) {
      size_t before = p_;
      struct Progress {  // every round consumes at least one token
        Parser& parser;
        size_t before;
        // Being a destructor, the check covers all branches of the round at once. It matters where
        // recover() stops at a word such as END_PROGRAM without consuming it, which would
        // otherwise be met again forever.
        ~Progress() {
          if (parser.p_ == before) parser.advance();
        }
      } progress{*this, before};
      if (is("RESOURCE")) {
        ++c.resources;
        if (c.resources > 1) error(cur().loc, "only one RESOURCE is supported");
        advance();
        std::string name, ignored;
        take_name(&name, nullptr);
        if (c.resources == 1) c.resource_name = name;
        // The type of the resource must be written but is not kept.
        if (expect_word("ON")) take_name(&ignored, nullptr);
        in_resource = true;
      } else if (is("END_RESOURCE")) {
        advance();
        if (is_symbol(";")) advance();
        in_resource = false;
      } else if (is("TASK")) {
        parse_task(c);
      } else if (is("PROGRAM")) {
        parse_program_instance(c);
      } else if (is("VAR_GLOBAL")) {
        parse_globals(in_resource ? c.resource_globals : c.globals);
      } else {
        error(cur().loc,
              "expected RESOURCE, TASK, PROGRAM, VAR_GLOBAL or END_CONFIGURATION, found " +
                  describe(cur()));
        recover();
        // In a misplaced section recover() can stop at END_VAR; stepping over it here avoids a
        // second error for the same section.
        if (!at_end() && cur().kind == Tok::kName && cur().text == "END_VAR") advance();
      }
    }
    expect_word("END_CONFIGURATION");
  }

  // TASK NAME(INTERVAL := ..., PRIORITY := ...);
  void parse_task(Configuration& c) {
    TaskDecl task;
    task.loc = cur().loc;
    advance();
    if (!take_name(&task.name, nullptr) || !expect_symbol("(")) {
      recover();
      return;
    }
    bool ok = true;
    // The end of the file ends the loop too, since take_name() fails there. If a property is given
    // twice, the last value stands.
    while (ok && !is_symbol(")")) {
      std::string property;
      Loc property_loc = cur().loc;
      ok = take_name(&property, nullptr) && expect_symbol(":=");
      if (!ok) break;
      ExprPtr value = parse_expression();
      if (!value) {
        ok = false;
        break;
      }
      if (property == "INTERVAL")
        task.interval = std::move(value);
      else if (property == "PRIORITY")
        task.priority = std::move(value);
      else if (property == "SINGLE")
        error(property_loc, "event tasks (SINGLE) are not supported; give the task an INTERVAL");
      else
        error(property_loc, "unknown TASK property '" + property + "' (INTERVAL, PRIORITY)");
      // The comma between properties is not demanded.
      if (is_symbol(",")) advance();
    }
    ok = ok && expect_symbol(")") && expect_symbol(";");
    // Once the name was read, the task is kept even if the rest is broken; only then does the
    // cursor skip ahead.
    c.tasks.push_back(std::move(task));
    if (!ok) recover();
  }

  // PROGRAM NAME [WITH TASK] : TYPE;
  void parse_program_instance(Configuration& c) {
    InstanceDecl instance;
    // The word PROGRAM serves as the place until the name replaces it.
    instance.loc = cur().loc;
    advance();
    bool ok = take_name(&instance.name, &instance.loc);
    if (ok && is("WITH")) {
      advance();
      instance.task_loc = cur().loc;
      ok = take_name(&instance.task, nullptr);
    }
    ok = ok && expect_symbol(":");
    instance.program_loc = cur().loc;
    ok = ok && take_name(&instance.program_type, nullptr);
    // Reported on its own, so that the message is not merely that ';' was expected; recover() then
    // skips the parameters.
    if (ok && is_symbol("(")) {
      error(cur().loc, "program parameters in the configuration are not supported");
      ok = false;
    }
    ok = ok && expect_symbol(";");
    c.instances.push_back(std::move(instance));
    if (!ok) recover();
  }

  // VAR_GLOBAL [CONSTANT] [RETAIN] ... END_VAR, read as a POU's variables are.
  void parse_globals(std::vector<VarDecl>& globals) {
    // Serves only as the list that parse_var_section() fills; its variables are moved out and the
    // rest is dropped.
    Pou holder;
    parse_var_section(holder);
    for (VarDecl& decl : holder.vars) globals.push_back(std::move(decl));
  }

  // Nesting limits: the checker and the emitter recurse over the tree, so its depth stays bounded
  // whatever the input.
  static constexpr int kMaxDepth = 200;
  // Bounds what is read by loops and so escapes the depth count: operators of one level in a row,
  // and member accesses.
  static constexpr int kMaxChain = 500;
  // Bounds the two together: three chains of 400 operators, each in parentheses as the first
  // operand of the next, pass the other limits but reach more than 1000 levels.
  static constexpr int kMaxHeight = 1000;
  // Holds one level of nesting for as long as its scope lasts; the destructor gives it back on
  // every return, early ones included. Statements and expressions count on the same depth_, so an
  // expression inside nested IFs has fewer levels left.
  struct Nest {
    Parser& parser;
    explicit Nest(Parser& p) : parser(p) { ++parser.depth_; }
    ~Nest() { --parser.depth_; }
    // 200 levels pass, the next one is refused.
    bool too_deep() const { return parser.depth_ > kMaxDepth; }
  };
  bool nested_too_deeply() {
    error(cur().loc, "nested too deeply (more than " + std::to_string(kMaxDepth) + " levels)");
    return true;
  }

  int depth_ = 0;
  bool in_type_block_ = false;  // a STRUCT is declared only as a type of its own
  TokenStream& t_;
  size_t p_ = 0;
  Unit& unit_;
  Diagnostics& d_;
  // Marks the POUs read as the library's and makes parse_pou() keep their statements.
  bool library_;
};

}  // namespace

// Adds what the text declares to `unit`, without clearing what is there. Errors go to
// `diagnostics`; there is no result to test.
void parse(const std::string& text, int file, Unit& unit, Diagnostics& diagnostics, bool library) {
  // The lexer's reports come before the parser's, as when the whole file was lexed first: reports
  // at one place keep that order, and a note attaches to the parser's own error.
  const size_t mark = diagnostics.mark();
  Diagnostics lexical = diagnostics.sibling();
  TokenStream tokens(text, file, lexical, library);
  Parser(tokens, unit, diagnostics, library).run();
  // Done after run(), when the parser has drawn its tokens and `lexical` holds the lexer's reports
  // on them.
  diagnostics.insert_at(mark, std::move(lexical));
}

// Reads again the statements that parse_pou() dropped. `text` must be the text the POU was parsed
// from, because body_from is an offset into it. The unit is a mere placeholder, as only statements
// are read.
Block parse_body(const std::string& text, const Pou& pou) {
  Diagnostics unheard(nullptr);  // said when the file was parsed
  TokenStream tokens(text, pou.file, unheard, pou.library, pou.body_from);
  Unit unit;
  Parser parser(tokens, unit, unheard, pou.library);
  parser.skip_one();  // the token before the statements
  return parser.parse_body();
}

}  // namespace stc
