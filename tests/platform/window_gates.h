// Gates in the platform's race windows (platform/testing/test_hooks.h): a thread that reaches a
// held window waits at that window's gate until the test opens it (at most 10 s), so that a test
// puts threads in exactly the order of a race.
#pragma once

#include <atomic>
#include <initializer_list>

#include "platform/testing/test_hooks.h"
#include "tests/support/plc_library.h"

namespace orl_test {

struct WindowGate {
  std::atomic<bool> held{false};
  std::atomic<bool> reached{false};
  std::atomic<bool> open{false};
};
constexpr int kWindowGates = 8;
inline WindowGate window_gates[kWindowGates];

class HeldWindows {
 public:
  // Holds the given windows, each until open(window), and installs the hook.
  HeldWindows(std::initializer_list<int> windows) {
    for (WindowGate& gate : window_gates) {
      gate.held.store(false);
      gate.reached.store(false);
      gate.open.store(false);
    }
    for (int window : windows) window_gates[window].held.store(true);
    orlinta_test_window_hook(wait_at_gate);
  }
  ~HeldWindows() {
    orlinta_test_window_hook(nullptr);
    for (WindowGate& gate : window_gates) gate.open.store(true);
  }
  HeldWindows(const HeldWindows&) = delete;
  HeldWindows& operator=(const HeldWindows&) = delete;

  // True once a thread waits at the window's gate (within 10 s).
  bool reached(int window) const {
    return wait_until([window] { return window_gates[window].reached.load(); });
  }
  void open(int window) { window_gates[window].open.store(true); }

 private:
  static void wait_at_gate(int window) {
    if (window < 0 || window >= kWindowGates || !window_gates[window].held.load()) return;
    WindowGate& gate = window_gates[window];
    gate.reached.store(true);
    wait_until([&gate] { return gate.open.load(); });
  }
};

}  // namespace orl_test
