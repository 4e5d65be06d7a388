#include "translator/emit_units.h"

#include <algorithm>
#include <set>

#include "translator/lower.h"

namespace stc {
namespace {

bool application_function(const PouInfo& pou) {
  return pou.kind == PouKind::kFunction && !pou.ast->library;
}

// The functions that the POU calls, directly or through other functions.
void add_callees(const PouInfo& pou, std::set<const PouInfo*>* functions) {
  for (const auto& [callee, loc] : pou.calls) {
    if (application_function(*callee) && functions->insert(callee).second)
      add_callees(*callee, functions);
  }
}

// One unit's text after its start: its functions (prototypes first, so that they may call each
// other in any order), then the records' functions, whose code it takes out of `record_code`.
void append_unit_code(const Model& model, const std::vector<const PouInfo*>& records,
                      const std::set<const PouInfo*>& functions, RecordCode& record_code,
                      std::string* code) {
  size_t size = code->size() + 1;
  for (const auto& pou : model.pous) {
    if (functions.count(pou.get())) size += pou->code.size() + 1;
  }
  for (const PouInfo* pou : records) size += record_code[pou].size() + 1;
  code->reserve(size);  // exactly: a unit of a large program is a megabyte
  for (const auto& pou : model.pous) {
    if (functions.count(pou.get())) *code += function_prototype(*pou) + ";\n";
  }
  *code += "\n";
  for (const auto& pou : model.pous) {
    if (functions.count(pou.get())) code->append(pou->code).append("\n");
  }
  for (const PouInfo* pou : records) {
    code->append(record_code[pou]).append("\n");
    record_code.erase(pou);
  }
}

}  // namespace

std::vector<int> assign_units(const std::vector<size_t>& weights, int units) {
  size_t total = 0;
  for (size_t w : weights) total += w;
  // Each record goes to the unit in whose share of the whole its middle lies: runs of about
  // total / units each, in order. A small change of one record's size moves only a record whose
  // middle lies at a unit's edge, so an edit mostly recompiles its own unit alone.
  std::vector<int> result;
  size_t offset = 0;
  for (size_t w : weights) {
    double middle = total == 0 ? 0.0 : (static_cast<double>(offset) + w / 2.0) / total;
    result.push_back(std::min(units - 1, static_cast<int>(middle * units)));
    offset += w;
  }
  return result;
}

std::vector<OutputFile> program_units(const Model& model,
                                      const std::vector<const PouInfo*>& records, RecordCode& code,
                                      const UnitText& text, int units, const std::string& banner) {
  units = std::max(units, 1);
  std::vector<const PouInfo*> own;  // the records whose code the application emits
  std::vector<std::set<const PouInfo*>> callees;
  std::vector<size_t> weights;
  for (const PouInfo* pou : records) {
    if (pou->external) continue;
    own.push_back(pou);
    callees.emplace_back();
    add_callees(*pou, &callees.back());
    size_t weight = code[pou].size();
    for (const PouInfo* f : callees.back()) weight += f->code.size();
    weights.push_back(weight);
  }
  std::vector<int> unit_of = assign_units(weights, units);

  std::vector<std::vector<const PouInfo*>> unit_records(units);
  std::vector<std::set<const PouInfo*>> unit_functions(units);
  std::set<const PouInfo*> called;
  for (size_t i = 0; i < own.size(); ++i) {
    unit_records[unit_of[i]].push_back(own[i]);
    unit_functions[unit_of[i]].insert(callees[i].begin(), callees[i].end());
    called.insert(callees[i].begin(), callees[i].end());
  }
  // Functions that no record calls are still compiled once, with the first unit.
  for (const auto& pou : model.pous) {
    if (application_function(*pou) && !called.count(pou.get())) {
      unit_functions[0].insert(pou.get());
      add_callees(*pou, &unit_functions[0]);
    }
  }

  std::vector<OutputFile> files;
  for (int u = 0; u < units; ++u) {
    std::string name = "program" + std::to_string(u) + ".cpp";
    if (u > 0 && unit_records[u].empty() && unit_functions[u].empty()) {
      files.push_back({name, banner + "// No code in this unit: the application's code lies in the "
                                      "other units.\n"});
      continue;
    }
    std::string unit = banner + text.prologue + text.declarations;
    if (u == 0) unit += text.definitions;
    append_unit_code(model, unit_records[u], unit_functions[u], code, &unit);
    files.push_back({name, std::move(unit)});
  }
  return files;
}

}  // namespace stc
