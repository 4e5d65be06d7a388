// The configuration of a translation: its globals, its tasks and program instances, and the frame
// (resource0.cpp) that initialises them and runs each task in the cycles it is due.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "translator/model.h"

namespace stc {

// The globals of one scope, the configuration's or its resource's, kept as a record of their own
// that is initialised by the frame and traced like a program instance.
struct GlobalScope {
  Pou ast;               // the declarations, read as a POU's variables
  PouInfo info;          // the record: CONFIG__GLOBALS or RES0__GLOBALS
  std::string instance;  // the record's variable in the generated C++
  std::string prefix;    // of its rows' names: "CONFIG." or "CONFIG.RES."
};

struct TaskPlan {
  std::string name;
  Loc loc;
  int64_t interval = 0;  // ns
  int64_t priority = 0;
  uint32_t multiple = 1;          // of the base tick
  std::vector<size_t> instances;  // in declaration order
};

struct InstancePlan {
  std::string name;
  const PouInfo* program = nullptr;
  std::string symbol;  // RES0__INSTANCE0, RES0__INSTANCE1, ...
  std::string prefix;  // of its rows' names: empty for the one instance, else "NAME."
};

class ConfigurationPlan {
 public:
  // Declares the globals of both scopes before any POU is declared, so that VAR_EXTERNAL finds
  // them in the model.
  void declare_globals(Model& model, Configuration& c, Diagnostics& d);
  // Checks the tasks and program instances of a CONFIGURATION; false (reported) if it cannot run.
  bool plan(Model& model, const Configuration& c, Diagnostics& d);
  // Without a CONFIGURATION: the one program, every 20 ms.
  void plan_default(const PouInfo& program);

  const std::vector<InstancePlan>& instances() const { return instances_; }
  const std::vector<std::unique_ptr<GlobalScope>>& scopes() const { return scopes_; }

  // The variables of the globals' records, for the program's header.
  std::string global_declarations() const;
  // The program instances' variables, for the debug table.
  std::string instance_declarations() const;
  std::string frame_file(const std::string& banner) const;

 private:
  void plan_tasks(Model& model, const Configuration& c, Diagnostics& d);
  void plan_instances(Model& model, const Configuration& c, Diagnostics& d);
  void schedule(Diagnostics& d);
  std::string resource_init() const;
  std::string resource_run() const;

  std::vector<std::unique_ptr<GlobalScope>> scopes_;
  std::vector<TaskPlan> tasks_;
  std::vector<InstancePlan> instances_;
  std::vector<size_t> order_;  // the tasks by priority, then declaration
  int64_t base_ = 20000000;    // common_ticktime__
  uint64_t modulus_ = 0;       // greatest_tick_count__
  bool every_cycle_ = true;    // every task runs every base tick: the tick is not looked at
};

// A VAR_GLOBAL in a POU (refused) or a VAR_EXTERNAL: bound to the global of its name, whose type
// it must give (`resolved`: the declared derived type, resolved; null for other types).
void declare_global_use(Model& model, PouInfo& pou, const VarDecl& decl, const Type* resolved,
                        Diagnostics& d);

}  // namespace stc
