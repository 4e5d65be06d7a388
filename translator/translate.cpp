#include "translator/translate.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "translator/configuration.h"
#include "translator/coverage.h"
#include "translator/emit_units.h"
#include "translator/library.h"
#include "translator/locations.h"
#include "translator/lower.h"
#include "translator/parser.h"
#include "translator/types.h"
#include "translator/writes.h"

namespace stc {
namespace {

struct DebugRow {
  std::string path;  // RES0__INSTANCE0.A.B
  std::string name;  // A.B
  uint32_t code;
  std::string type;
  int length;            // a STRING's declared length (126 when not given), else 0
  bool retain;           // kept across restarts (RETAIN, or inside a RETAIN instance)
  std::string values;    // an enumeration's names and values
  std::string location;  // AT %IX0.0, in the list's form; empty when none
  bool written;          // the program writes it (translator/writes.h)
};

DebugRow cell_row(const std::string& path, const std::string& name, const Type& t, bool retain,
                  const std::string& location, bool written) {
  return {path,
          name,
          debug_base(t.base),
          list_type_name(t),
          t.base == Base::kString ? t.length : 0,
          retain,
          enum_value_names(t),
          location,
          written};
}

// Rows of one record: EN and ENO, then the inputs, in-outs are left out (their cells hold a
// pointer the debugger is not told about), locals and outputs, each in declaration order; the
// embedded instances follow, each expanded the same way.
void collect_rows(const PouInfo& pou, const std::string& path, const std::string& name,
                  bool retained, std::vector<DebugRow>* rows) {
  auto add_section = [&](Section section, bool implicit) {
    for (const VarInfo& v : pou.vars) {
      if (v.section != section || v.implicit != implicit || v.constant) continue;
      if (embedded_pou(v.type)) continue;
      // An array or structure: a row per element and field.
      const std::string location = listed_location(v.location);
      const bool written = written_by_program(pou, v);
      for_each_cell(
          v.type, path + "." + v.cpp, name + v.name,
          [&](const std::string& p, const std::string& n, const Type& t) {
            rows->push_back(cell_row(p, n, t, retained || v.retain, location, written));
          },
          nullptr);
    }
  };
  add_section(Section::kInput, true);
  add_section(Section::kOutput, true);
  add_section(Section::kInput, false);
  add_section(Section::kVar, false);
  add_section(Section::kOutput, false);
  for (const VarInfo& v : pou.vars) {
    if (!embedded_pou(v.type) || v.section == Section::kExternal) continue;
    for_each_cell(v.type, path + "." + v.cpp, name + v.name, nullptr,
                  [&](const PouInfo& fb, const std::string& p, const std::string& n) {
                    collect_rows(fb, p, n + ".", retained || v.retain, rows);
                  });
  }
}

std::string record(const PouInfo& pou) {
  std::string text = "struct " + pou.cpp + " {\n";
  for (const VarInfo& v : pou.vars) {
    if (!stored(v) || v.section == Section::kTemp || v.section == Section::kExternal) continue;
    if (v.section == Section::kInOut)
      text += "  RefCell<" + value_cpp(v.type) + "> " + v.cpp + ";\n";
    else
      text += "  " + cell_cpp(v.type) + " " + v.cpp + ";\n";
  }
  return text + "};\n";
}

class Translator {
 public:
  Translator(std::vector<SourceFile> sources, const std::string& name,
             const TranslateOptions& options)
      : files_(std::move(sources)), d_(&files_), name_(name), units_(options.units) {
    if (options.coverage) model_.coverage = &coverage_;
    files_.push_back({"<standard library>", library_source()});
  }

  Translation run() {
    Translation t;
    int library_file = static_cast<int>(files_.size()) - 1;
    for (int i = 0; i < static_cast<int>(files_.size()); ++i) {
      parse(files_[i].text, i, unit_, d_, i == library_file);
    }
    collect();
    declare_types(model_, unit_, d_);
    plan_.declare_globals(model_, unit_.configuration, d_);
    for (auto& pou : model_.pous) declare_pou(model_, *pou, d_);
    for (auto& pou : model_.pous) {
      if (pou->ast->library) continue;
      pou->ast->body = parse_body(files_[pou->ast->file].text, *pou->ast);
      lower_pou(model_, *pou, d_);
      pou->ast->body = Block();
    }
    // Library blocks the application uses, and the ones they use in turn.
    for (bool more = true; more;) {
      more = false;
      for (auto& pou : model_.pous) {
        if (pou->used && pou->code.empty() && !pou->external) {
          lower_pou(model_, *pou, d_);
          more = true;
        }
      }
    }
    refuse_recursion();
    const bool runs = configure();
    check_locations(model_, located_records(), d_);
    if (runs && !d_.has_errors()) emit(t);
    t.errors = d_.count();
    t.ok = !d_.has_errors();
    t.diagnostics = d_.text();
    if (!t.ok) t.files.clear();
    return t;
  }

 private:
  void collect() {
    for (Pou& pou : unit_.pous) {
      if (pou.name.empty()) continue;
      if (PouInfo* earlier = model_.find(pou.name)) {
        d_.error(pou.loc,
                 earlier->ast->library
                     ? "'" + pou.name + "' is a block of the standard library; choose another name"
                     : "'" + pou.name + "' is defined twice");
        continue;
      }
      bool standard = false;
      for (const std::string& f : standard_function_names()) standard = standard || f == pou.name;
      if (standard || pou.name.find("_TO_") != std::string::npos) {
        d_.error(pou.loc, "'" + pou.name + "' is a standard function; choose another name");
        continue;
      }
      Base named_type;
      if (elementary_by_name(pou.name, &named_type)) {
        d_.error(pou.loc, "'" + pou.name + "' is a type name; choose another name");
        continue;
      }
      // The frame's own functions are RES0_init__ and RES0_run__, as a POU's are NAME_init__ and
      // NAME_body__.
      if (pou.name == "RES0" || pou.name == "CONFIG") {
        d_.error(pou.loc,
                 "'" + pou.name + "' is reserved for the configuration; choose another name");
        continue;
      }
      auto info = std::make_unique<PouInfo>();
      info->ast = &pou;
      info->name = pou.name;
      info->cpp = pou.library && is_runtime_block(pou.name) ? pou.name : "p_" + pou.name;
      info->kind = pou.kind;
      info->external = pou.library && is_runtime_block(pou.name);
      model_.by_name[pou.name] = info.get();
      // Library POUs come last in the unit; keep them first in the model so that records of the
      // blocks an application embeds are declared before the application's own.
      if (pou.library)
        model_.pous.insert(model_.pous.begin() + library_count_++, std::move(info));
      else
        model_.pous.push_back(std::move(info));
    }
  }

  // A function that calls itself, directly or through others, would recurse without bound on the
  // PLC thread's stack: each cycle of calls is reported at the call that closes it.
  void refuse_recursion() {
    std::map<const PouInfo*, int> state;  // 1 on the path, 2 done
    std::vector<const PouInfo*> path;
    std::function<void(const PouInfo*)> visit = [&](const PouInfo* f) {
      state[f] = 1;
      path.push_back(f);
      for (const auto& [callee, loc] : f->calls) {
        if (state[callee] == 1) {
          std::string cycle;
          auto start = std::find(path.begin(), path.end(), callee);
          for (auto it = start; it != path.end(); ++it) cycle += (*it)->name + " -> ";
          d_.error(loc, "recursive call: " + cycle + callee->name +
                            "; a FUNCTION may not call itself, directly or through others");
        } else if (state[callee] == 0) {
          visit(callee);
        }
      }
      path.pop_back();
      state[f] = 2;
    };
    for (auto& pou : model_.pous) {
      if (pou->kind == PouKind::kFunction && state[pou.get()] == 0) visit(pou.get());
    }
  }

  // The records that run, for the check of their locations.
  std::vector<LocatedRecord> located_records() const {
    std::vector<LocatedRecord> records;
    for (const InstancePlan& i : plan_.instances()) {
      if (i.program) records.push_back({i.program, i.prefix, false});  // null: an unknown type
    }
    for (const auto& scope : plan_.scopes()) records.push_back({&scope->info, scope->prefix, true});
    return records;
  }

  bool configure() {
    const Configuration& c = unit_.configuration;
    if (c.present) return plan_.plan(model_, c, d_);
    std::vector<std::string> programs;
    for (auto& pou : model_.pous) {
      if (pou->kind == PouKind::kProgram) programs.push_back(pou->name);
    }
    if (programs.size() == 1) {
      plan_.plan_default(*model_.find(programs[0]));
      return true;
    }
    if (!d_.has_errors()) {
      d_.error(Loc{static_cast<int>(files_.size()) > 1 ? 0 : -1, 1, 1},
               programs.empty() ? "no PROGRAM to run"
                                : "several PROGRAMs and no CONFIGURATION that says which one runs");
    }
    return false;
  }

  // Records in dependency order: every embedded type before the record that embeds it.
  void order(const PouInfo& pou, std::set<const PouInfo*>& seen, std::vector<const PouInfo*>& out) {
    if (!seen.insert(&pou).second) return;
    for (const VarInfo& v : pou.vars) {
      if (const PouInfo* embedded = embedded_pou(v.type)) order(*embedded, seen, out);
    }
    out.push_back(&pou);
  }

  void emit(Translation& t) {
    std::vector<const PouInfo*> records;
    std::set<const PouInfo*> seen;
    for (auto& pou : model_.pous) {
      if (pou->kind == PouKind::kFunction) continue;
      if (pou->ast->library && !pou->used) continue;
      order(*pou, seen, records);
    }
    for (const auto& scope : plan_.scopes()) order(scope->info, seen, records);
    std::string sources;
    for (size_t i = 0; i + 1 < files_.size(); ++i) sources += (i ? ", " : "") + files_[i].name;
    const std::string banner = "// Generated by orlinta-stc from " + sources +
                               "; edit the Structured Text, not this file.\n";
    // The rows of the program instances first, in their order, then the globals'.
    std::vector<DebugRow> rows;
    for (const InstancePlan& i : plan_.instances()) {
      collect_rows(*i.program, i.symbol, i.prefix, false, &rows);
    }
    for (const auto& scope : plan_.scopes()) {
      note_external_writes(model_, scope->info);
      collect_rows(scope->info, scope->instance, scope->prefix, false, &rows);
    }
    // Hosts find variables by these names: a global of the resource CPU and a member of an
    // instance CPU of the configuration would both be CONFIG.CPU.X.
    std::set<std::string> names;
    for (const DebugRow& r : rows) {
      if (!names.insert(r.name).second) {
        d_.error(unit_.configuration.loc, "two variables would be traced as '" + r.name +
                                              "'; rename one of them or its instance");
      }
    }
    t.files.push_back({"program0.h", header_file(records, banner) + plan_.global_declarations()});
    RecordCode code;
    for (auto& pou : model_.pous) {
      if (pou->kind != PouKind::kFunction) code[pou.get()] = std::move(pou->code);
    }
    for (const auto& scope : plan_.scopes()) code[&scope->info] = std::move(scope->info.code);
    for (OutputFile& unit : program_units(model_, records, code, unit_text(), units_, banner))
      t.files.push_back(std::move(unit));
    t.files.push_back({"resource0.cpp", plan_.frame_file(banner)});
    t.files.push_back({"debug_table_rows.h", table_file(rows, banner)});
    t.files.push_back({name_ + ".vars.csv", variable_list(rows)});
  }

  // The records of the blocks and programs, every embedded type before the record that embeds
  // it, and their exported functions.
  std::string header_file(const std::vector<const PouInfo*>& records, const std::string& banner) {
    std::string header = banner + "#pragma once\n\n#include \"iec/st_support.h\"\n\n" +
                         structure_definitions(model_.types);
    for (const PouInfo* pou : records) {
      if (pou->external) continue;
      header += record(*pou) + "\n";
    }
    for (const PouInfo* pou : records) {
      if (pou->external) continue;
      header += "ORL_API void " + pou->name + "_init__(" + pou->cpp + "* instance, BOOL retain);\n";
      header += "ORL_API void " + pou->name + "_body__(" + pou->cpp + "* instance);\n";
    }
    return header;
  }

  // What the program units hold beside the POUs' code.
  UnitText unit_text() {
    // Declared variables, parameters and functions stay in the code whether the program uses them
    // or not, and a CASE range or comparison may be always true for its type: none of that is a
    // fault of the generated C++.
    UnitText text;
    text.prologue =
        "#include \"program0.h\"\n\n"
        "#pragma GCC diagnostic ignored \"-Wpragmas\"\n"
        "#pragma GCC diagnostic ignored \"-Wunknown-warning-option\"\n"
        "#pragma GCC diagnostic ignored \"-Wunused-parameter\"\n"
        "#pragma GCC diagnostic ignored \"-Wunused-variable\"\n"
        "#pragma GCC diagnostic ignored \"-Wunused-but-set-variable\"\n"
        "#pragma GCC diagnostic ignored \"-Wunused-function\"\n"
        "#pragma GCC diagnostic ignored \"-Wtype-limits\"\n"
        "#pragma GCC diagnostic ignored \"-Wtautological-compare\"\n"
        "#pragma GCC diagnostic ignored \"-Wtautological-constant-out-of-range-compare\"\n"
        "#pragma GCC diagnostic ignored \"-Wself-assign\"\n"
        "#pragma GCC diagnostic ignored \"-Wself-assign-field\"\n\n";
    // Every POU is lowered by now, so the counters are all known. The standard library is the
    // last file; no counter lies in it.
    if (model_.coverage) {
      text.declarations = coverage_.declaration_code();
      text.definitions = coverage_.table_code({files_.begin(), files_.end() - 1});
    }
    return text;
  }

  // The debug table: one row per cell, in the order of the variable list.
  std::string table_file(const std::vector<DebugRow>& rows, const std::string& banner) {
    std::string table =
        banner + "#pragma once\n\n#include \"iec/configuration.h\"\n#include \"program0.h\"\n\n" +
        plan_.instance_declarations() + "\n// clang-format off\n";
    if (rows.empty()) {
      table += "static const dbgvardsc_row dbgvardsc[1] = {{nullptr, 60}};\n";
    } else {
      table += "static const dbgvardsc_row dbgvardsc[] = {\n";
      for (const DebugRow& r : rows)
        table += "    {&" + r.path + ", " + std::to_string(r.code) + "},\n";
      table += "};\n";
    }
    table += "// clang-format on\nstatic constexpr uint32_t dbgvardsc_count = " +
             std::to_string(rows.size()) + ";\n";
    return table;
  }

  static std::string variable_list(const std::vector<DebugRow>& rows) {
    // Columns length (of a STRING[n]), retain, location and written only where a row needs
    // them: a list without them keeps the three columns older hosts read.
    bool lengths = false;
    bool retains = false;
    bool values = false;
    bool locations = false;
    bool writes = false;
    for (const DebugRow& r : rows) {
      lengths = lengths || (r.length != 0 && r.length != 126);
      retains = retains || r.retain;
      values = values || !r.values.empty();
      locations = locations || !r.location.empty();
      writes = writes || r.written;
    }
    std::string csv = "index,name,type";
    if (lengths) csv += ",length";
    if (retains) csv += ",retain";
    if (locations) csv += ",location";
    if (writes) csv += ",written";
    if (values) csv += ",values";
    csv += '\n';
    for (size_t i = 0; i < rows.size(); ++i) {
      // An element of several dimensions (M[1,2]) is quoted, as CSV quotes a field with a comma.
      const std::string& name = rows[i].name;
      csv += std::to_string(i) + "," +
             (name.find(',') == std::string::npos ? name : "\"" + name + "\"") + "," + rows[i].type;
      if (lengths) csv += ',';
      if (lengths && rows[i].length) csv += std::to_string(rows[i].length);
      if (retains) csv += rows[i].retain ? ",1" : ",";
      if (locations) csv += "," + rows[i].location;
      if (writes) csv += rows[i].written ? ",1" : ",";
      if (values) csv += "," + rows[i].values;
      csv += '\n';
    }
    return csv;
  }

  std::vector<SourceFile> files_;
  Diagnostics d_;
  Unit unit_;
  Model model_;
  CoverageCounters coverage_;
  size_t library_count_ = 0;
  ConfigurationPlan plan_;
  std::string name_;
  int units_;
};

}  // namespace

Translation translate(std::vector<SourceFile> sources, const std::string& name,
                      const TranslateOptions& options) {
  return Translator(std::move(sources), name, options).run();
}

}  // namespace stc
