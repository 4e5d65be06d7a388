// The differential test: seeded random programs over the elementary types, each translated by
// orlinta-stc, built into a library with many others, run for a few cycles as a host runs them,
// and every variable compared after every cycle with the test's own evaluator.
//
// In CI it runs a bounded number of programs from a fixed seed. By hand:
//   ORLINTA_ST_DIFF_SEED=S ORLINTA_ST_DIFF_COUNT=N build/native/tests/st_tests
//     --gtest_filter='StDifferential.*'
// runs programs S, S+1, ... S+N-1; program S+i alone is ORLINTA_ST_DIFF_SEED=S+i, COUNT=1.
// ORLINTA_ST_DIFF_BATCH sets the programs per library, ORLINTA_ST_DIFF_OPEN=all (or a list of
// construct names, comma separated) also generates the constructs of the known open findings,
// ORLINTA_ST_DIFF_SHOW=1 prints every program.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/st/differential/st_batch.h"
#include "tests/st/differential/st_evaluator.h"
#include "tests/st/differential/st_generator.h"
#include "tests/st/differential/st_printer.h"

namespace st_diff {
namespace {

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

// ORLINTA_ST_DIFF_OPEN: "all", or constructs of known open findings separated by commas.
std::set<std::string> open_constructs() {
  std::set<std::string> names;
  const char* text = std::getenv("ORLINTA_ST_DIFF_OPEN");
  std::string list = text ? text : "";
  for (size_t at = 0; at < list.size();) {
    size_t end = std::min(list.find(',', at), list.size());
    if (end > at) names.insert(list.substr(at, end - at));
    at = end + 1;
  }
  if (names.count("1")) names = {"all"};
  return names;
}

struct RunSettings {
  uint64_t seed = env_number("ORLINTA_ST_DIFF_SEED", 24000);
  uint64_t count = env_number("ORLINTA_ST_DIFF_COUNT", 600);
  size_t batch = env_number("ORLINTA_ST_DIFF_BATCH", 300);
  bool show = env_number("ORLINTA_ST_DIFF_SHOW", 0) != 0;
  Options options{open_constructs()};
  uint32_t cycles = 3;
};

struct Tally {
  uint64_t programs = 0, compared = 0, open = 0;
  std::map<std::string, uint64_t> mismatches;  // by class
  int shown = 0;
};

void report(Tally& tally, const Program& p, const std::string& kind, const std::string& detail) {
  ++tally.mismatches[kind];
  std::string text = tally.shown++ < 40 ? "\n" + pou_text(p) : "";
  std::string open;
  for (const std::string& construct : p.open_constructs) open += " " + construct;
  if (!open.empty()) open = "(with the open constructs" + open + ")\n";
  ADD_FAILURE() << "seed " << p.seed << ": " << kind << "\n" << open << detail << text;
}

// The programs among `batch` that the translator refuses, or whose library does not build;
// each is reported and left out.
std::vector<const Program*> buildable(BatchBuilder& builder, std::vector<const Program*> batch,
                                      Tally& tally) {
  if (!builder.translate(batch_text(batch)).ok) {
    std::vector<const Program*> kept;
    for (const Program* p : batch) {
      BuildResult r = builder.translate(batch_text({p}));
      if (r.ok) {
        kept.push_back(p);
      } else {
        report(tally, *p, "refused by the translator", r.log);
      }
    }
    batch = kept;
  }
  if (batch.empty()) return batch;
  BuildResult built = builder.build(batch_text(batch));
  if (built.ok) return batch;
  // The compiler names the failing block's functions (T<seed>_body__); without a name, halves.
  std::vector<const Program*> kept;
  for (const Program* p : batch) {
    if (built.log.find(p->pou) == std::string::npos) {
      kept.push_back(p);
    } else {
      report(tally, *p, "accepted but its C++ does not build", built.log.substr(0, 4000));
    }
  }
  if (kept.size() < batch.size()) return buildable(builder, kept, tally);
  if (batch.size() == 1) {
    report(tally, *batch[0], "accepted but its C++ does not build",
           builder.build(batch_text(batch)).log.substr(0, 4000));
    return {};
  }
  size_t half = batch.size() / 2;
  std::vector<const Program*> a(batch.begin(), batch.begin() + half);
  std::vector<const Program*> b(batch.begin() + half, batch.end());
  a = buildable(builder, a, tally);
  b = buildable(builder, b, tally);
  a.insert(a.end(), b.begin(), b.end());
  if (!a.empty() && !builder.build(batch_text(a)).ok) ADD_FAILURE() << "the batch does not build";
  return a;
}

// Runs the built batch beside the evaluators and compares every variable after every cycle.
void compare(const std::vector<const Program*>& batch, const RunSettings& settings, Tally& tally) {
  LoadedBatch lib;
  ASSERT_TRUE(lib.ready()) << "the batch library does not load";
  std::vector<Evaluator> models;
  for (const Program* p : batch) models.emplace_back(*p);
  std::vector<bool> failed(batch.size(), false);
  for (uint32_t n = 1; n <= settings.cycles; ++n) {
    lib.cycle(n);
    for (size_t i = 0; i < batch.size(); ++i) {
      models[i].cycle();
      if (failed[i]) continue;
      std::string detail;
      for (size_t v = 0; v < batch[i]->vars.size(); ++v) {
        const Variable& var = batch[i]->vars[v];
        const Value& expected = models[i].values()[v];
        Value actual;
        if (!lib.read(instance_name(i) + "." + var.name, var.type, &actual)) {
          detail += "  " + var.name + ": not in the variable list\n";
        } else if (!expected.defined) {
          ++tally.open;
        } else if (!same(expected, actual)) {
          detail += "  " + var.name + " : " + type_text(var.type) + " after cycle " +
                    std::to_string(n) + ": expected " + value_text(expected) + ", got " +
                    value_text(actual) + "\n";
        } else {
          ++tally.compared;
        }
      }
      if (!detail.empty()) {
        failed[i] = true;
        report(tally, *batch[i], "wrong value", detail);
      }
    }
  }
}

TEST(StDifferential, GeneratedProgramsComputeWhatTheEvaluatorComputes) {
  RunSettings settings;
  BatchBuilder builder;
  Tally tally;
  auto start = std::chrono::steady_clock::now();
  for (uint64_t first = 0; first < settings.count; first += settings.batch) {
    std::vector<Program> programs;
    for (uint64_t i = first; i < std::min(settings.count, first + settings.batch); ++i) {
      programs.push_back(generate(settings.seed + i, settings.options));
      if (settings.show) printf("%s\n", pou_text(programs.back()).c_str());
    }
    std::vector<const Program*> batch;
    for (const Program& p : programs) batch.push_back(&p);
    tally.programs += programs.size();
    batch = buildable(builder, batch, tally);
    if (!batch.empty()) compare(batch, settings, tally);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf(
      "differential: %llu programs from seed %llu in %.1f s, %llu values equal, %llu left "
      "open by the docs\n",
      static_cast<unsigned long long>(tally.programs),
      static_cast<unsigned long long>(settings.seed), seconds,
      static_cast<unsigned long long>(tally.compared), static_cast<unsigned long long>(tally.open));
  for (const auto& [kind, n] : tally.mismatches) {
    printf("  %llu programs: %s\n", static_cast<unsigned long long>(n), kind.c_str());
  }
  printf("not generated (known open findings):");
  for (const OpenFinding& f : known_open_findings()) {
    if (!settings.options.open.count("all") && !settings.options.open.count(f.construct)) {
      printf(" %s;", f.construct);
    }
  }
  printf("\n");
  EXPECT_GT(tally.compared, tally.programs) << "the run compared values";
}

}  // namespace
}  // namespace st_diff
