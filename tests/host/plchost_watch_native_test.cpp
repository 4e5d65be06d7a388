// plchost with a terminal (a pseudo-terminal here) and with commands on standard input: the watch
// table redrawn in place, forcing and tracing typed while it runs, errors as the options give
// them, and quit; the same commands through a pipe with the line-per-block output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "tests/host/plchost_runner.h"
#include "tests/support/plc_library.h"

namespace {

using Clock = std::chrono::steady_clock;

// A plchost whose standard input and output are the two ends given (a terminal or pipes).
class Child {
 public:
  // rows: the terminal's height (its width is 120).
  Child(const std::vector<std::string>& args, bool terminal, unsigned short rows = 40) {
    std::string program = orl_test::plchost_path();
    std::vector<std::string> copies = args;
    std::vector<char*> argv{program.data()};
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    std::string terminal_name;
    if (terminal) {
      master_ = posix_openpt(O_RDWR | O_NOCTTY);
      if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
      terminal_name = ptsname(master_);
      write_end_ = master_;
      read_end_ = master_;
    } else {
      if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return;
      write_end_ = in_pipe[1];
      read_end_ = out_pipe[0];
    }
    pid_ = fork();
    if (pid_ == 0) {
      if (terminal) {
        setsid();  // a session of its own, with the terminal as its controlling terminal
        int slave = open(terminal_name.c_str(), O_RDWR);
        termios settings{};
        tcgetattr(slave, &settings);
        settings.c_oflag &= ~static_cast<tcflag_t>(ONLCR);  // "\n" stays "\n" on the way out
        tcsetattr(slave, TCSANOW, &settings);
        winsize size{rows, 120, 0, 0};
        ioctl(slave, TIOCSWINSZ, &size);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
      } else {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(out_pipe[1], 2);
      }
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    if (!terminal) {
      close(in_pipe[0]);
      close(out_pipe[1]);
    }
  }
  ~Child() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) {
      close(master_);
    } else {
      if (write_end_ >= 0) close(write_end_);
      if (read_end_ >= 0) close(read_end_);
    }
  }
  bool started() const { return pid_ > 0; }
  // The terminal changes its size, as a resized window does.
  void resize(unsigned short rows, unsigned short columns) {
    winsize size{rows, columns, 0, 0};
    ioctl(master_, TIOCSWINSZ, &size);
    kill(pid_, SIGWINCH);
  }

  void type(const std::string& text) {
    ASSERT_EQ(write(write_end_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Reads until the output holds `wanted` after `from`, or the limit passes; true when it does.
  bool read_until(const std::string& wanted, size_t from = 0, int limit_seconds = 30) {
    auto deadline = Clock::now() + std::chrono::seconds(limit_seconds);
    while (output.find(wanted, from) == std::string::npos) {
      if (Clock::now() > deadline || !read_some(100)) {
        if (Clock::now() > deadline) return false;
      }
    }
    return true;
  }
  // Reads what is left and waits for the end (bounded); the exit status, or -1.
  int wait_for_end(int limit_seconds = 30) {
    auto deadline = Clock::now() + std::chrono::seconds(limit_seconds);
    int status = 0;
    while (Clock::now() < deadline) {
      read_some(20);
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        while (read_some(50)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    return -1;
  }

  std::string output;

 private:
  // False when nothing came within the wait (or the other end is closed).
  bool read_some(int wait_ms) {
    pollfd ready{read_end_, POLLIN, 0};
    if (poll(&ready, 1, wait_ms) <= 0 || !(ready.revents & POLLIN)) return false;
    char chunk[4096];
    ssize_t got = read(read_end_, chunk, sizeof chunk);
    if (got <= 0) return false;
    output.append(chunk, static_cast<size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int write_end_ = -1;
  int read_end_ = -1;
  bool ended_ = false;
};

// The lines of the newest drawing of the watch table: after the last return to its first line.
// The bold marks of changed values and the cursor's column are left out.
std::vector<std::string> last_drawing(const std::string& raw) {
  static const std::regex marks("\r\x1b\\[[0-9]+G|\x1b\\[[0-9]*m");
  std::string output = std::regex_replace(raw, marks, "");
  size_t start = output.rfind("\r\x1b[");
  std::string frame = output.substr(start == std::string::npos ? 0 : start);
  std::vector<std::string> lines;
  size_t at = 0;
  while ((at = frame.find("\x1b[K", at)) != std::string::npos) {
    size_t begin = frame.rfind('\n', at);
    size_t carriage = frame.rfind('\r', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    if (carriage != std::string::npos && carriage + 1 > begin) begin = carriage + 1;
    std::string line = frame.substr(begin, at - begin);
    size_t escape = line.find("\x1b[");
    if (escape != std::string::npos) line = line.substr(line.find('A', escape) + 1);
    lines.push_back(line);
    at += 3;
  }
  return lines;
}

// A row of the table as it is drawn: the names padded to the longest (MASTER_IN), the values to
// 18 characters, then the count of changes.
std::string table_row(const std::string& name, const std::string& value, int changes) {
  std::string row = "  " + name + std::string(9 - name.size(), ' ') + "  " + value;
  return row + std::string(18 - value.size(), ' ') + "  " + std::to_string(changes);
}

bool has_line_starting(const std::vector<std::string>& lines, const std::string& start) {
  for (const std::string& line : lines) {
    if (line.rfind(start, 0) == 0) return true;
  }
  return false;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(PlchostWatch, TableOnATerminalTakesTypedCommands) {
  orl_test::PlcLibrary library("toggleplc");
  ASSERT_TRUE(library.loaded());
  Child child({orl_test::library_path("toggleplc"), "--trace", "MASTER_IN,MASTER_ON,A_OUT",
               "--seconds", "120"},
              true);
  ASSERT_TRUE(child.started());
  // The table is drawn in place: each drawing after the first goes back up over the one before.
  ASSERT_TRUE(child.read_until(table_row("MASTER_IN", "FALSE", 0))) << child.output;
  ASSERT_TRUE(child.read_until("\x1b[K", child.output.rfind("\r\x1b[") + 1)) << child.output;
  std::vector<std::string> first = last_drawing(child.output);
  EXPECT_TRUE(has_line_starting(first, "  variable   value")) << joined(first);
  EXPECT_TRUE(has_line_starting(first, table_row("MASTER_IN", "FALSE", 0))) << joined(first);
  EXPECT_TRUE(has_line_starting(first, "> ")) << joined(first);
  EXPECT_EQ(child.output.find("time_s"), std::string::npos) << "no line per block on a terminal";

  size_t mark = child.output.size();
  child.type("force MASTER_IN maybe\n");
  ASSERT_TRUE(child.read_until("is not a value of type BOOL for MASTER_IN", mark)) << child.output;
  child.type("force MASTER_IN TRUE\n");
  ASSERT_TRUE(child.read_until("MASTER_IN  TRUE* ", mark)) << child.output;
  child.type("trace A_IN1 A_OTU\n");
  ASSERT_TRUE(child.read_until("unknown variable 'A_OTU' (did you mean A_OUT?)", mark))
      << child.output;
  child.type("trace A_IN1\n");
  ASSERT_TRUE(child.read_until("  A_IN1 ", mark)) << child.output;
  child.type("force A_IN1 TRUE\n");
  ASSERT_TRUE(child.read_until("A_IN1      TRUE* ", mark)) << child.output;
  // Typed text shows on the command line of the table before it is sent.
  child.type("rel");
  ASSERT_TRUE(child.read_until("> rel", mark)) << child.output;
  child.type("ease MASTER_IN\n");
  ASSERT_TRUE(child.read_until("> release MASTER_IN", mark)) << child.output;
  ASSERT_TRUE(child.read_until(table_row("MASTER_IN", "TRUE", 1), mark)) << child.output;
  child.type("quit\n");
  EXPECT_EQ(child.wait_for_end(), 0) << child.output;

  std::vector<std::string> last = last_drawing(child.output);
  // MASTER_IN: forced TRUE (one change), released (it keeps TRUE); MASTER_ON rose with it; A_OUT
  // flipped on the rising A_IN1 while MASTER_ON was high.
  EXPECT_TRUE(has_line_starting(last, table_row("MASTER_IN", "TRUE", 1))) << joined(last);
  EXPECT_TRUE(has_line_starting(last, table_row("MASTER_ON", "TRUE", 1))) << joined(last);
  EXPECT_TRUE(has_line_starting(last, table_row("A_OUT", "TRUE", 1))) << joined(last);
  EXPECT_TRUE(has_line_starting(last, table_row("A_IN1", "TRUE*", 1))) << joined(last);
  EXPECT_NE(child.output.find("cycles ran"), std::string::npos) << child.output;
  EXPECT_EQ(child.output.find("interrupted"), std::string::npos) << child.output;
}

TEST(PlchostWatch, CommandsThroughAPipeWithLinesPerBlock) {
  std::string dir = orl_test::scratch_dir("pipe-commands");
  Child child({orl_test::library_path("passplc"), "--trace", "PASS_OUT", "--seconds", "120",
               "--csv", dir + "/p.csv"},
              false);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.read_until("\n       3 ")) << child.output;
  EXPECT_TRUE(child.read_until("commands: force NAME VALUE")) << child.output;
  child.type("force PASS_IN=1\n");
  ASSERT_TRUE(child.read_until("TRUE*")) << child.output;
  child.type("bogus\n");
  ASSERT_TRUE(child.read_until("unknown command 'bogus'")) << child.output;
  child.type("quit\n");
  EXPECT_EQ(child.wait_for_end(), 0) << child.output;
  // The column added by the command is on the console; the CSV keeps the columns of the start.
  std::string csv = orl_test::read_file(dir + "/p.csv");
  EXPECT_EQ(csv.rfind("tick,time_s,PASS_OUT,forced\n", 0), 0u) << csv;
  EXPECT_NE(csv.find(",TRUE,\n"), std::string::npos) << "PASS_OUT follows the forced input";
  EXPECT_NE(child.output.find("PASS_IN is shown here only"), std::string::npos) << child.output;
}

// On a 24-row terminal a table of 28 variables shows a page of them and says how many are hidden;
// every drawing fits the screen, Page Down shows the last rows, Up recalls the last command, and a
// resized terminal is drawn anew from its top. Without a length the run goes on until quit.
TEST(PlchostWatch, TableFitsTheTerminalScrollsAndRecallsCommands) {
  Child child({orl_test::library_path("toggleplc"), "--trace", "all"}, true, 24);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.read_until("hidden (Page Up/Page Down scroll)")) << child.output;
  ASSERT_TRUE(child.read_until("\x1b[K", child.output.rfind("\r\x1b[") + 1)) << child.output;
  std::vector<std::string> page = last_drawing(child.output);
  EXPECT_LE(page.size(), 23u) << joined(page);
  EXPECT_TRUE(has_line_starting(page, "plchost libtoggleplc.so  tick ")) << joined(page);
  EXPECT_TRUE(has_line_starting(page, "  MASTER_IN ")) << joined(page);
  EXPECT_FALSE(has_line_starting(page, "  TOGGLE_MASTER.OUT ")) << joined(page);
  EXPECT_NE(child.output.find("running until quit"), std::string::npos) << child.output;
  size_t mark = child.output.size();
  child.type("\x1b[6~");  // Page Down
  ASSERT_TRUE(child.read_until("  TOGGLE_MASTER.OUT ", mark)) << child.output;
  EXPECT_LE(last_drawing(child.output).size(), 23u);
  child.type("force MASTER_IN TRUE\n");
  mark = child.output.size();
  child.type("\x1b[A");  // Up: the last command again, to be edited
  ASSERT_TRUE(child.read_until("> force MASTER_IN TRUE", mark)) << child.output;
  child.type("\x1b[D\x1b[D\x1b[D\x1b[DFALSE ");  // typed before TRUE
  ASSERT_TRUE(child.read_until("> force MASTER_IN FALSE TRUE", mark)) << child.output;
  child.type("\x1b[3~\x1b[3~\x1b[3~\x1b[3~\x7f\n");  // Delete TRUE, Backspace the space
  ASSERT_TRUE(child.read_until("> force MASTER_IN FALSE\x1b[K", mark)) << child.output;
  child.type("\x15");  // Ctrl-U
  mark = child.output.size();
  child.resize(30, 100);
  ASSERT_TRUE(child.read_until("\x1b[H\x1b[2J", mark)) << child.output;
  child.type("quit\n");
  EXPECT_EQ(child.wait_for_end(), 0) << child.output;
  // The scrollback got no copy of a drawing: each one went back up over the one before.
  EXPECT_LE(last_drawing(child.output).size(), 29u);
}

// The CSV grows while the run goes on: each block is in the file before the run ends.
TEST(PlchostWatch, CsvIsWrittenAsBlocksArrive) {
  std::string dir = orl_test::scratch_dir("csv-stream");
  Child child({orl_test::library_path("toggleplc"), "--trace", "all", "--seconds", "120", "--csv",
               dir + "/t.csv", "--quiet"},
              false);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(orl_test::wait_until(
      [&] { return orl_test::read_file(dir + "/t.csv").find("\n5,0.100,") != std::string::npos; },
      std::chrono::seconds(30)));
  child.type("quit\n");
  EXPECT_EQ(child.wait_for_end(), 0) << child.output;
}

}  // namespace
