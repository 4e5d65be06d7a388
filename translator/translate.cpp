#include "translator/translate.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "translator/coverage.h"
#include "translator/emit_units.h"
#include "translator/library.h"
#include "translator/lower.h"
#include "translator/parser.h"
#include "translator/types.h"

namespace stc {
namespace {

constexpr int64_t kDefaultInterval = 20000000;  // 20 ms, when there is no configuration

struct DebugRow {
  std::string path;  // RES0__INSTANCE0.A.B
  std::string name;  // A.B
  uint32_t code;
  std::string type;
  int length;   // a STRING's declared length (126 when not given), else 0
  bool retain;  // kept across restarts (RETAIN, or inside a RETAIN instance)
};

// Rows of one record: EN and ENO, then the inputs, in-outs are left out (their cells hold a
// pointer the debugger is not told about), locals and outputs, each in declaration order; the
// embedded instances follow, each expanded the same way.
void collect_rows(const PouInfo& pou, const std::string& path, const std::string& name,
                  bool retained, std::vector<DebugRow>* rows) {
  auto add_section = [&](Section section, bool implicit) {
    for (const VarInfo& v : pou.vars) {
      if (v.section != section || v.implicit != implicit || v.constant) continue;
      if (v.type.base == Base::kInstance) continue;
      rows->push_back({path + "." + v.cpp, name + v.name, debug_base(v.type.base),
                       type_name(type_of(v.type.base)),
                       v.type.base == Base::kString ? v.type.length : 0, retained || v.retain});
    }
  };
  add_section(Section::kInput, true);
  add_section(Section::kOutput, true);
  add_section(Section::kInput, false);
  add_section(Section::kVar, false);
  add_section(Section::kOutput, false);
  for (const VarInfo& v : pou.vars) {
    if (v.type.base == Base::kInstance) {
      collect_rows(*v.type.pou, path + "." + v.cpp, name + v.name + ".", retained || v.retain,
                   rows);
    }
  }
}

std::string record(const PouInfo& pou) {
  std::string text = "struct " + pou.cpp + " {\n";
  for (const VarInfo& v : pou.vars) {
    if (v.constant || v.section == Section::kTemp) continue;
    if (v.type.base == Base::kInstance) {
      text += "  " + v.type.pou->cpp + " " + v.cpp + ";\n";
    } else if (v.section == Section::kInOut) {
      text += "  RefCell<" + storage_type(v.type.base) + "> " + v.cpp + ";\n";
    } else {
      text += "  Cell<" + storage_type(v.type.base) + "> " + v.cpp + ";\n";
    }
  }
  return text + "};\n";
}

class Translator {
 public:
  Translator(const std::vector<SourceFile>& sources, const std::string& name,
             const TranslateOptions& options)
      : files_(sources), d_(&files_), name_(name), units_(options.units) {
    if (options.coverage) model_.coverage = &coverage_;
    files_.push_back({"<standard library>", library_source()});
  }

  Translation run() {
    Translation t;
    int library_file = static_cast<int>(files_.size()) - 1;
    for (int i = 0; i < static_cast<int>(files_.size()); ++i) {
      std::vector<Token> tokens = tokenize(files_[i].text, i, d_, i == library_file);
      parse(tokens, unit_, d_, i == library_file);
    }
    collect();
    for (auto& pou : model_.pous) declare_pou(model_, *pou, d_);
    for (auto& pou : model_.pous) {
      if (!pou->ast->library) lower_pou(model_, *pou, d_);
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
    const PouInfo* program = configure();
    if (!d_.has_errors() && program) emit(*program, t);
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

  const PouInfo* configure() {
    const Configuration& c = unit_.configuration;
    std::vector<std::string> programs;
    for (auto& pou : model_.pous) {
      if (pou->kind == PouKind::kProgram) programs.push_back(pou->name);
    }
    if (!c.present) {
      if (programs.size() == 1) {
        interval_ = kDefaultInterval;
        return model_.find(programs[0]);
      }
      if (!d_.has_errors()) {
        d_.error(Loc{static_cast<int>(files_.size()) > 1 ? 0 : -1, 1, 1},
                 programs.empty()
                     ? "no PROGRAM to run"
                     : "several PROGRAMs and no CONFIGURATION that says which one runs");
      }
      return nullptr;
    }
    if (c.instances == 0) {
      d_.error(c.loc, "the CONFIGURATION runs no program: add PROGRAM NAME WITH TASK : TYPE;");
      return nullptr;
    }
    if (c.tasks == 0) {
      interval_ = kDefaultInterval;
    } else if (!c.interval) {
      d_.error(c.task_loc,
               "TASK " + c.task_name + " needs an INTERVAL, such as INTERVAL := T#20ms");
    } else if (constant_time(model_, *c.interval, d_, &interval_) && interval_ <= 0) {
      d_.error(c.interval->loc, "the task INTERVAL must be longer than 0");
    }
    PouInfo* program = model_.find(c.program_type);
    if (!program || program->kind != PouKind::kProgram) {
      if (!c.program_type.empty()) {
        d_.error(c.program_loc, "no PROGRAM named '" + c.program_type + "'" +
                                    suggestion(c.program_type, programs));
      }
      return nullptr;
    }
    return program;
  }

  // Records in dependency order: every embedded type before the record that embeds it.
  void order(const PouInfo& pou, std::set<const PouInfo*>& seen, std::vector<const PouInfo*>& out) {
    if (!seen.insert(&pou).second) return;
    for (const VarInfo& v : pou.vars) {
      if (v.type.base == Base::kInstance) order(*v.type.pou, seen, out);
    }
    out.push_back(&pou);
  }

  void emit(const PouInfo& program, Translation& t) {
    std::vector<const PouInfo*> records;
    std::set<const PouInfo*> seen;
    for (auto& pou : model_.pous) {
      if (pou->kind == PouKind::kFunction) continue;
      if (pou->ast->library && !pou->used) continue;
      order(*pou, seen, records);
    }
    std::string sources;
    for (size_t i = 0; i + 1 < files_.size(); ++i) sources += (i ? ", " : "") + files_[i].name;
    const std::string banner = "// Generated by orlinta-stc from " + sources +
                               "; edit the Structured Text, not this file.\n";
    std::vector<DebugRow> rows;
    collect_rows(program, "RES0__INSTANCE0", "", false, &rows);
    t.files.push_back({"program0.h", header_file(records, banner)});
    for (OutputFile& unit : program_units(model_, records, unit_text(), units_, banner))
      t.files.push_back(std::move(unit));
    t.files.push_back({"resource0.cpp", frame_file(program, banner)});
    t.files.push_back({"debug_table_rows.h", table_file(program, rows, banner)});
    t.files.push_back({name_ + ".vars.csv", variable_list(rows)});
  }

  // The records of the blocks and programs, every embedded type before the record that embeds
  // it, and their exported functions.
  std::string header_file(const std::vector<const PouInfo*>& records, const std::string& banner) {
    std::string header = banner + "#pragma once\n\n#include \"iec/st_support.h\"\n\n";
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

  // The configuration and resource frame: the task and the program instance.
  std::string frame_file(const PouInfo& program, const std::string& banner) {
    std::string frame =
        banner + "// The configuration and resource frame: one task every " +
        std::to_string(interval_) +
        " ns running the program instance.\n"
        "#include <atomic>\n\n#include \"iec/configuration.h\"\n#include \"program0.h\"\n\n"
        "extern \"C\" {\n"
        "ORL_EXPORT uint64_t common_ticktime__ = " +
        std::to_string(interval_) +
        "ULL;\n"
        "ORL_EXPORT uint32_t greatest_tick_count__;\n"
        "ORL_EXPORT BOOL TASK0;\n"
        "ORL_EXPORT " +
        program.cpp +
        " RES0__INSTANCE0;\n"
        "}\n\n"
        "ORL_API void RES0_init__(void) {\n"
        "  TASK0 = FALSE_VALUE;\n"
        "  " +
        program.name +
        "_init__(&RES0__INSTANCE0, FALSE_VALUE);\n"
        "}\n\n"
        "ORL_API void RES0_run__(uint32_t /*tick*/) {\n"
        "  std::atomic_ref<BOOL>(TASK0).store(TRUE_VALUE, std::memory_order_relaxed);\n"
        "  " +
        program.name +
        "_body__(&RES0__INSTANCE0);\n"
        "}\n\n"
        "ORL_API void config_init__(void) { RES0_init__(); }\n\n"
        "ORL_API void config_run__(uint32_t tick) { RES0_run__(tick); }\n\n"
        "#include \"iec/standard_blocks.inc\"\n";
    return frame;
  }

  // The debug table: one row per cell, in the order of the variable list.
  std::string table_file(const PouInfo& program, const std::vector<DebugRow>& rows,
                         const std::string& banner) {
    std::string table =
        banner +
        "#pragma once\n\n#include \"iec/configuration.h\"\n#include \"program0.h\"\n\n"
        "extern \"C\" ORL_EXPORT " +
        program.cpp + " RES0__INSTANCE0;\n\n// clang-format off\n";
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
    // Columns length (of a STRING[n]) and retain only where a row needs them: a list without
    // them keeps the three columns older hosts read.
    bool lengths = false;
    bool retains = false;
    for (const DebugRow& r : rows) {
      lengths = lengths || (r.length != 0 && r.length != 126);
      retains = retains || r.retain;
    }
    std::string csv = "index,name,type";
    if (lengths) csv += ",length";
    if (retains) csv += ",retain";
    csv += '\n';
    for (size_t i = 0; i < rows.size(); ++i) {
      csv += std::to_string(i) + "," + rows[i].name + "," + rows[i].type;
      if (lengths) csv += ',';
      if (lengths && rows[i].length) csv += std::to_string(rows[i].length);
      if (retains) csv += rows[i].retain ? ",1" : ",";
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
  int64_t interval_ = kDefaultInterval;
  std::string name_;
  int units_;
};

}  // namespace

Translation translate(const std::vector<SourceFile>& sources, const std::string& name,
                      const TranslateOptions& options) {
  return Translator(sources, name, options).run();
}

}  // namespace stc
