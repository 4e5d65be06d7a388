// The tasks and program instances of the resource, and the frame that runs them: the base tick is
// the greatest common divisor of the task intervals, each task runs in the cycles whose tick is a
// multiple of its interval over the base, and tasks due in the same cycle run by priority.
#include "translator/configuration.h"

#include <algorithm>
#include <map>
#include <numeric>

#include "translator/lower.h"

namespace stc {
namespace {

constexpr int64_t kDefaultInterval = 20000000;  // 20 ms, when no task gives one
constexpr int64_t kMillisecond = 1000000;

// A constant integer of the configuration (the task PRIORITY); false with an error otherwise.
bool constant_integer(Model& model, const Expr& expr, Diagnostics& d, int64_t* out) {
  Value v = configuration_constant(model, expr, d);
  if (v.type.base == Base::kError) return false;
  if (!is_integer(v.type.base) || !v.is_const) {
    d.error(expr.loc, "the task PRIORITY must be an integer constant such as 1");
    return false;
  }
  if (v.int_value < 0 || v.int_value > INT32_MAX) {
    d.error(expr.loc, "the task PRIORITY must be 0 (the first) or more");
    return false;
  }
  *out = static_cast<int64_t>(v.int_value);
  return true;
}

std::string milliseconds(int64_t ns) {
  std::string whole = std::to_string(ns / kMillisecond);
  std::string fraction = std::to_string(kMillisecond + ns % kMillisecond).substr(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return "T#" + whole + (fraction.empty() ? "" : "." + fraction) + "ms";
}

}  // namespace

void ConfigurationPlan::plan_default(const PouInfo& program) {
  tasks_ = {TaskPlan{"TASK0", Loc{}, kDefaultInterval, 0, 1, {0}}};
  instances_ = {InstancePlan{"INSTANCE0", &program, "RES0__INSTANCE0", ""}};
  order_ = {0};
}

bool ConfigurationPlan::plan(Model& model, const Configuration& c, Diagnostics& d) {
  int errors = d.count();
  if (c.instances.empty()) {
    d.error(c.loc, "the CONFIGURATION runs no program: add PROGRAM NAME WITH TASK : TYPE;");
    return false;
  }
  plan_tasks(model, c, d);
  plan_instances(model, c, d);
  schedule(d);
  return d.count() == errors;
}

void ConfigurationPlan::plan_tasks(Model& model, const Configuration& c, Diagnostics& d) {
  for (const TaskDecl& decl : c.tasks) {
    TaskPlan task{decl.name, decl.loc, 0, 0, 1, {}};
    if (std::any_of(tasks_.begin(), tasks_.end(),
                    [&](const TaskPlan& earlier) { return earlier.name == decl.name; })) {
      d.error(decl.loc, "TASK " + decl.name + " is declared twice");
      continue;
    }
    if (!decl.interval) {
      d.error(decl.loc, "TASK " + decl.name + " needs an INTERVAL, such as INTERVAL := T#20ms");
    } else if (constant_time(model, *decl.interval, d, &task.interval)) {
      if (task.interval <= 0) {
        d.error(decl.interval->loc, "the task INTERVAL must be longer than 0");
      } else if (task.interval % kMillisecond != 0) {
        d.error(decl.interval->loc,
                "the task INTERVAL must be a whole number of milliseconds, not " +
                    milliseconds(task.interval));
      }
    }
    if (decl.priority) constant_integer(model, *decl.priority, d, &task.priority);
    tasks_.push_back(std::move(task));
  }
  // Without a TASK the programs run at the default interval, as one task.
  if (tasks_.empty()) tasks_.push_back(TaskPlan{"TASK0", c.loc, kDefaultInterval, 0, 1, {}});
}

void ConfigurationPlan::plan_instances(Model& model, const Configuration& c, Diagnostics& d) {
  std::vector<std::string> programs, task_names;
  for (const auto& pou : model.pous) {
    if (pou->kind == PouKind::kProgram) programs.push_back(pou->name);
  }
  for (const TaskPlan& task : tasks_) task_names.push_back(task.name);
  bool tasks_named = true;  // every WITH names a task: a task left without a program is an error
  for (const InstanceDecl& decl : c.instances) {
    size_t index = instances_.size();
    for (const InstancePlan& earlier : instances_) {
      if (earlier.name == decl.name)
        d.error(decl.loc, "the program instance '" + decl.name + "' is declared twice");
    }
    if (decl.name == c.name) {
      d.error(decl.loc, "'" + decl.name +
                            "' is the name of the CONFIGURATION; give the program "
                            "instance another name");
    }
    PouInfo* program = model.find(decl.program_type);
    if (!program || program->kind != PouKind::kProgram) {
      program = nullptr;
      if (!decl.program_type.empty()) {
        d.error(decl.program_loc, "no PROGRAM named '" + decl.program_type + "'" +
                                      suggestion(decl.program_type, programs));
      }
    }
    instances_.push_back({decl.name, program, "RES0__INSTANCE" + std::to_string(index), ""});
    if (decl.task.empty() && c.tasks.size() > 1) {
      d.error(decl.loc, "the RESOURCE has several TASKs; say which one runs '" + decl.name +
                            "': PROGRAM " + decl.name + " WITH TASK : " + decl.program_type + ";");
      continue;
    }
    auto task = decl.task.empty() || c.tasks.empty()
                    ? tasks_.begin()
                    : std::find_if(tasks_.begin(), tasks_.end(),
                                   [&](const TaskPlan& t) { return t.name == decl.task; });
    if (!decl.task.empty() && (c.tasks.empty() || task == tasks_.end())) {
      d.error(decl.task_loc,
              "no TASK named '" + decl.task + "'" +
                  suggestion(decl.task, c.tasks.empty() ? std::vector<std::string>{} : task_names));
      tasks_named = false;
      continue;
    }
    task->instances.push_back(index);
  }
  if (instances_.size() > 1) {
    for (InstancePlan& instance : instances_) instance.prefix = instance.name + ".";
  }
  for (const TaskPlan& task : tasks_) {
    if (task.instances.empty() && tasks_named && !c.tasks.empty()) {
      d.error(task.loc, "TASK " + task.name + " runs no program: add PROGRAM NAME WITH " +
                            task.name + " : TYPE;");
    }
  }
}

// The base tick, each task's multiple of it and the tick's modulus: a multiple of the least
// common multiple of the task multiples, so that every task keeps its phase when the tick wraps.
void ConfigurationPlan::schedule(Diagnostics& d) {
  int64_t base = 0;
  for (const TaskPlan& task : tasks_) {
    if (task.interval > 0) base = std::gcd(base, task.interval);
  }
  if (base <= 0) return;  // every interval is wrong, and reported
  base_ = base;
  uint64_t modulus = 1;
  for (TaskPlan& task : tasks_) {
    if (task.interval <= 0) continue;
    uint64_t multiple = static_cast<uint64_t>(task.interval / base);
    modulus = std::lcm(modulus, multiple);
    if (modulus > UINT32_MAX) {
      d.error(task.loc, "the task intervals repeat only every " + std::to_string(modulus) +
                            " cycles of " + milliseconds(base) +
                            ", more than the 32-bit tick counts; choose intervals with a larger "
                            "common divisor");
      return;
    }
    task.multiple = static_cast<uint32_t>(multiple);
  }
  // Hosts count cycles by __tick (plchost --cycles waits for it to reach N), so it wraps no sooner
  // than it must: at the largest multiple of the period that 32 bits hold.
  modulus_ = modulus > 1 ? UINT32_MAX / modulus * modulus : 0;
  every_cycle_ = modulus <= 1;
  order_.resize(tasks_.size());
  std::iota(order_.begin(), order_.end(), 0);
  std::stable_sort(order_.begin(), order_.end(),
                   [&](size_t a, size_t b) { return tasks_[a].priority < tasks_[b].priority; });
}

std::string ConfigurationPlan::global_declarations() const {
  std::string text;
  for (const auto& scope : scopes_) {
    text += "extern \"C\" ORL_EXPORT " + scope->info.cpp + " " + scope->instance + ";\n";
  }
  return text.empty() ? text : "\n" + text;
}

std::string ConfigurationPlan::instance_declarations() const {
  std::string text;
  for (const InstancePlan& instance : instances_) {
    text += "extern \"C\" ORL_EXPORT " + instance.program->cpp + " " + instance.symbol + ";\n";
  }
  return text;
}

std::string ConfigurationPlan::resource_init() const {
  std::string code = "ORL_API void RES0_init__(void) {\n";
  for (size_t i = 0; i < tasks_.size(); ++i)
    code += "  TASK" + std::to_string(i) + " = FALSE_VALUE;\n";
  for (const auto& scope : scopes_) {
    if (scope->instance == "RES0__GLOBALS")
      code += "  RES0__GLOBALS_init__(&RES0__GLOBALS, FALSE_VALUE);\n";
  }
  for (const InstancePlan& instance : instances_) {
    code += "  " + instance.program->name + "_init__(&" + instance.symbol + ", FALSE_VALUE);\n";
  }
  return code + "}\n\n";
}

// The tasks in priority order; each one that is due marks itself active and runs its programs.
// Hosts may look at the TASK flags while the cycle runs: one indivisible byte store each.
std::string ConfigurationPlan::resource_run() const {
  std::string code = std::string("ORL_API void RES0_run__(uint32_t ") +
                     (every_cycle_ ? "/*tick*/" : "tick") + ") {\n";
  for (size_t t : order_) {
    const TaskPlan& task = tasks_[t];
    const std::string flag = "std::atomic_ref<BOOL>(TASK" + std::to_string(t) + ").store(";
    std::string indent = "  ";
    if (task.multiple > 1) {
      code += "  // " + task.name + ": every " + std::to_string(task.multiple) + " cycles\n";
      code += "  if (tick % " + std::to_string(task.multiple) + "u != 0) {\n    " + flag +
              "FALSE_VALUE, std::memory_order_relaxed);\n  } else {\n";
      indent = "    ";
    }
    code += indent + flag + "TRUE_VALUE, std::memory_order_relaxed);\n";
    for (size_t i : task.instances) {
      const InstancePlan& instance = instances_[i];
      code += indent + instance.program->name + "_body__(&" + instance.symbol + ");\n";
    }
    if (task.multiple > 1) code += "  }\n";
  }
  return code + "}\n\n";
}

std::string ConfigurationPlan::frame_file(const std::string& banner) const {
  std::string frame = banner + "// The configuration and resource frame: a base tick of " +
                      std::to_string(base_) + " ns, " + std::to_string(tasks_.size()) +
                      (tasks_.size() == 1 ? " task" : " tasks") + " running " +
                      std::to_string(instances_.size()) + " program instance" +
                      (instances_.size() == 1 ? "" : "s") + ".\n";
  frame += "#include <atomic>\n\n#include \"iec/configuration.h\"\n#include \"program0.h\"\n\n";
  frame +=
      "extern \"C\" {\nORL_EXPORT uint64_t common_ticktime__ = " + std::to_string(base_) + "ULL;\n";
  frame += "ORL_EXPORT uint32_t greatest_tick_count__" +
           (modulus_ ? " = " + std::to_string(modulus_) + "u" : std::string()) + ";\n";
  for (size_t i = 0; i < tasks_.size(); ++i)
    frame += "ORL_EXPORT BOOL TASK" + std::to_string(i) + ";\n";
  for (const InstancePlan& instance : instances_) {
    frame += "ORL_EXPORT " + instance.program->cpp + " " + instance.symbol + ";\n";
  }
  for (const auto& scope : scopes_) {
    frame += "ORL_EXPORT " + scope->info.cpp + " " + scope->instance + ";\n";
  }
  frame += "}\n\n" + resource_init() + resource_run();
  frame += "ORL_API void config_init__(void) {\n";
  for (const auto& scope : scopes_) {
    if (scope->instance == "CONFIG__GLOBALS")
      frame += "  CONFIG__GLOBALS_init__(&CONFIG__GLOBALS, FALSE_VALUE);\n";
  }
  frame += "  RES0_init__();\n}\n\n";
  frame += "ORL_API void config_run__(uint32_t tick) { RES0_run__(tick); }\n\n";
  return frame + "#include \"iec/standard_blocks.inc\"\n";
}

}  // namespace stc
