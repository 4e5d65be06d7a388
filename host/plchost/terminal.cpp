/*
 * Queries standard input and output through their fixed descriptors or handles, with one
 * implementation on the Windows console API and one on POSIX calls. On POSIX,
 * begin_keystroke_input saves the terminal settings and sets a flag. That flag tells the two
 * restoring functions whether there is something to put back. On Windows keystroke mode is
 * refused, so the restoring functions have nothing to do there.
 */
#include "host/plchost/terminal.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace plchost {

#if defined(_WIN32)

namespace {
// Wine's console does not follow the cursor movements the table is redrawn with (each drawing
// stacks below the last): under Wine the trace goes out as lines.
bool under_wine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A console, not just a character device (NUL and COM ports are character devices too).
bool is_console(DWORD handle_id) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(handle_id), &mode) != 0;
}
}  // namespace

bool output_is_terminal() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // _isatty also accepts NUL, so GetConsoleMode has to succeed as well; it also fetches the mode
  // that is extended below.
  if (!_isatty(1) || !GetConsoleMode(out, &mode) || under_wine()) return false;
  constexpr DWORD kVirtualTerminal = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
  return (mode & kVirtualTerminal) || SetConsoleMode(out, mode | kVirtualTerminal);
}

bool input_is_terminal() { return _isatty(0) != 0 && is_console(STD_INPUT_HANDLE); }

int terminal_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  // The window edges are inclusive, hence the + 1: Left 0 and Right 119 are 120 columns.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

int terminal_rows() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  return info.srWindow.Bottom - info.srWindow.Top + 1;
}

bool input_takes_commands() {
  DWORD type = GetFileType(GetStdHandle(STD_INPUT_HANDLE));
  return (type == FILE_TYPE_CHAR && is_console(STD_INPUT_HANDLE)) || type == FILE_TYPE_PIPE;
}

// The Windows console keeps its line editing: commands arrive as whole lines.
bool begin_keystroke_input() { return false; }
void end_keystroke_input() {}
void restore_terminal_now() {}

int read_input_byte() {
  unsigned char byte = 0;
  // The byte is unsigned, so 0xFF comes back as 255 and can't be mistaken for the -1 of an end or
  // error.
  return _read(0, &byte, 1) == 1 ? byte : -1;
}

#else

namespace {
termios saved_terminal;
// Read by restore_terminal_now, possibly in a signal handler, hence the type. While it is 0,
// saved_terminal must not be applied.
volatile sig_atomic_t terminal_changed = 0;
}  // namespace

bool output_is_terminal() { return isatty(1) != 0; }

bool input_is_terminal() { return isatty(0) != 0; }

int terminal_columns() {
  winsize size{};
  return ioctl(1, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

int terminal_rows() {
  winsize size{};
  return ioctl(1, TIOCGWINSZ, &size) == 0 ? size.ws_row : 0;
}

bool input_takes_commands() {
  if (isatty(0)) return tcgetpgrp(0) == getpgrp();
  struct stat info {};
  return fstat(0, &info) == 0 && S_ISFIFO(info.st_mode);
}

bool begin_keystroke_input() {
  if (!isatty(0) || tcgetattr(0, &saved_terminal) != 0) return false;
  termios raw = saved_terminal;
  // ISIG stays set, which is why Ctrl-C still raises its signal.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // With VMIN 1 and VTIME 0 a read blocks until one byte is there, with no time-out.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(0, TCSANOW, &raw) != 0) return false;
  terminal_changed = 1;
  return true;
}

void restore_terminal_now() {
  // The flag stays set here, so a later end_keystroke_input restores the same settings again,
  // which does no harm.
  if (terminal_changed) tcsetattr(0, TCSANOW, &saved_terminal);
}

void end_keystroke_input() {
  restore_terminal_now();
  terminal_changed = 0;
}

int read_input_byte() {
  unsigned char byte = 0;
  for (;;) {
    ssize_t got = read(0, &byte, 1);
    if (got == 1) return byte;
    if (got == 0) return -1;
    // A signal that interrupts the read is no end of input: the read is tried again.
    if (errno != EINTR) return -1;
  }
}

#endif

}  // namespace plchost
