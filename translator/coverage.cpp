#include "translator/coverage.h"

namespace stc {
namespace {

// A C++ string literal of a file name.
std::string quoted(const std::string& text) {
  std::string literal = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') literal += '\\';
    literal += c;
  }
  return literal + "\"";
}

}  // namespace

std::string CoverageCounters::count(const Loc& loc, uint32_t kind, uint32_t branch) {
  points_.push_back({loc, kind, branch});
  return "++orl_coverage_counts__[" + std::to_string(points_.size() - 1) + "];";
}

std::string CoverageCounters::declaration_code() {
  return "extern uint64_t orl_coverage_counts__[];\n";
}

std::string CoverageCounters::table_code(const std::vector<SourceFile>& files) const {
  // Arrays of at least one element: a program without statements has no point.
  size_t count = points_.empty() ? 1 : points_.size();
  std::string code =
      "\n// Coverage counters (orlinta-stc --coverage), counted in the scan cycle and read by the\n"
      "// host through orlinta_coverage.\n"
      "uint64_t orl_coverage_counts__[" +
      std::to_string(count) + "];\nstatic const CoveragePoint orl_coverage_points__[" +
      std::to_string(count) + "] = {\n";
  for (const Point& point : points_) {
    code += "    {" + std::to_string(point.loc.file) + "u, " + std::to_string(point.loc.line) +
            "u, " + std::to_string(point.loc.column) + "u, " + std::to_string(point.kind) + "u, " +
            std::to_string(point.branch) + "u},\n";
  }
  if (points_.empty()) code += "    {0u, 0u, 0u, 0u, 0u},\n";
  code += "};\nstatic const char* const orl_coverage_files__[" +
          std::to_string(files.empty() ? 1 : files.size()) + "] = {";
  for (const SourceFile& file : files) code += quoted(file.name) + ", ";
  if (files.empty()) code += "\"\"";
  code += "};\nstatic CoverageTable orl_coverage_table__ = {" + std::to_string(points_.size()) +
          "u, " + std::to_string(files.size()) +
          "u, orl_coverage_counts__, orl_coverage_points__, orl_coverage_files__};\n"
          "ORL_API CoverageTable* orlinta_coverage(void) { return &orl_coverage_table__; }\n";
  return code;
}

}  // namespace stc
