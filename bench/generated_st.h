// The generated Structured Text application of the translator benchmarks: 10,000 lines of
// function blocks with assignments, IF/ELSIF, CASE, FOR and timer calls, and one program that runs
// them. Shared by translator_bench (the translator's front end) and write_st_program (the file
// that bench/figures.py builds with scripts/plc-build).
#pragma once

#include <string>

namespace generated_st {
// Text by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "literal" + std::string&&.
template <typename... Parts>
inline std::string cat(const Parts&... parts) {
  std::string text;
  (text.append(parts), ...);
  return text;
}
inline std::string num(int n) { return std::to_string(n); }

constexpr int kLines = 10000;
constexpr int kBlocks = 20;

// distinct: each block's first constant depends on the block's number, so that no two blocks are
// the same code. Otherwise the blocks differ only in their names, and the C++ compiler folds the
// identical ones of a unit into one (-fipa-icf at -O2): the figure then counts one block's work
// per unit, not twenty blocks'.
inline std::string generated_source(int* lines, bool distinct = false) {
  std::string text;
  int n = 0;
  auto line = [&](const std::string& s) {
    text.append(s).append("\n");
    ++n;
  };
  const int per_block = (kLines - 12 - kBlocks * 2) / kBlocks;
  for (int b = 0; b < kBlocks; ++b) {
    line(cat("FUNCTION_BLOCK STAGE", num(b)));
    line("VAR_INPUT GO : BOOL; LEVEL : INT; END_VAR");
    line("VAR_OUTPUT DONE : BOOL; TOTAL : DINT; END_VAR");
    line("VAR I : INT; A : DINT; B : DINT; R : REAL; T : TON; S : STRING[40]; END_VAR");
    int body = per_block - 5;
    for (int k = 0; k < body;) {
      switch (k % 6) {
        case 0:
          line(cat("A := A + LEVEL * ", num(k % 97 + 1 + (distinct ? 1000 * (b + 1) : 0)),
                   " - B / 3;"));
          ++k;
          break;
        case 1:
          line(cat("IF A > ", num(k), " AND GO THEN B := B + 1;"));
          line(cat("ELSIF A < -", num(k), " THEN B := B - 1;"));
          line("ELSE B := MAX(B, 0); END_IF;");
          k += 3;
          break;
        case 4:
          line("CASE LEVEL OF 1, 2: R := R * 1.5; 3..9: R := R - 0.25; ELSE R := 0.0; END_CASE;");
          ++k;
          break;
        case 5:
          line("FOR I := 1 TO 4 BY 1 DO TOTAL := TOTAL + I; END_FOR;");
          line("T(IN := GO, PT := T#150ms); DONE := T.Q OR (A = B);");
          line("S := CONCAT(LEFT(S, 10), INT_TO_STRING(LEVEL));");
          k += 3;
          break;
        default:
          line("TOTAL := TOTAL + A; (* running sum *)");
          ++k;
          break;
      }
    }
    line("END_FUNCTION_BLOCK");
  }
  line("PROGRAM MAIN");
  line("VAR");
  std::string instances;
  for (int b = 0; b < kBlocks; ++b) instances += cat("S", num(b), " : STAGE", num(b), "; ");
  line(instances);
  line("N : INT; END_VAR");
  line("N := N + 1;");
  for (int b = 0; b < kBlocks; ++b) {
    line(cat("S", num(b), "(GO := N MOD 2 = 0, LEVEL := N MOD 10);"));
  }
  line("END_PROGRAM");
  while (n < kLines) line("// filler comment line");
  *lines = n;
  return text;
}
}  // namespace generated_st
