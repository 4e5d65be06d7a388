// plchost --help: the prose around the options, and each option's entry from its row.
#include <string>

#include "host/plchost/option_rows.h"
#include "host/plchost/options.h"

namespace plchost {
namespace {

constexpr size_t kUsageIndent = 2;
// Two leading spaces and a usage of up to 20 characters fit before this column with at least one
// space left: "--modbus [ADDR:]PORT" reaches 22 and gets one space, while "--spin-margin US|auto"
// reaches 23 and has its text moved down.
constexpr size_t kTextColumn = 23;  // a longer usage puts its text on the next line

// LIB is an argument without a row in the option table, but it goes through format_form like the
// options so that its text lines up with theirs.
const HelpForm kLibraryForm = {"LIB",
                               "the library: build/native/libtoggleplc.so (Linux) or\n"
                               "build/win32/toggleplc.dll (plchost.exe, Windows or Wine).\n"
                               "Without other options plchost runs it for 10 cycles and\n"
                               "lists its variables with the way to trace and force them."};

constexpr const char* kIntroduction =
    "plchost: runs an Orlinta PLC library, traces and forces its variables.\n"
    "\n"
    "Usage: plchost LIB [options]\n"
    "\n";

// build_help_text ends the title with a line break but adds none to after, so a non-empty after
// must bring its own last one.
struct SectionText {
  HelpSection section;
  const char* title;
  const char* after;  // lines after the section's options
};

// The order here is the order in the help. An option whose section has no entry here is not
// printed, which is how --help itself, under kHidden, stays out.
const SectionText kSections[] = {
    {HelpSection::kRun, "Run:", ""},
    {HelpSection::kDebugger, "Debugger:", ""},
    {HelpSection::kCommands,
     "Commands while it runs (standard input, a terminal or a pipe), with --trace\n"
     "or --force:",
     "  force NAME VALUE     force from the next cycle on (as --force NAME=VALUE)\n"
     "  release NAME         unforce\n"
     "  trace NAME...        show more variables (on screen; the files keep theirs)\n"
     "  quit                 stop now (exit status 0)\n"},
    {HelpSection::kTest, "Test files (run on virtual time, without the PLC thread):", ""},
    {HelpSection::kLog, "Log:", ""},
    {HelpSection::kPython, "Python:", ""},
    {HelpSection::kModbus, "Modbus TCP:",
     "  plchost.exe (the Windows build) has no Modbus server unless libmodbus was\n"
     "  available for its build; without it, --modbus ends with an error saying so.\n"},
    {HelpSection::kWeb, "Web view:",
     "  Every request is checked: only the page's own files are served, a write\n"
     "  without the token is refused, and a browser that reads too slowly gets fewer\n"
     "  updates (the page says so) without slowing the run or other browsers.\n"},
    {HelpSection::kRealtime,
     "Real time (passed to startPLC; without them the PLC thread runs at the default\n"
     "priority):",
     ""},
};

constexpr const char* kClosing =
    "\n"
    "Every file is created before the start; a run that cannot write one does not\n"
    "begin. Ctrl-C stops the runtime cleanly (stopPLC); the files hold everything\n"
    "collected so far. Exit status: 0 done, 1 the library or its variable list\n"
    "could not be loaded, started or run, 2 bad command line, scenario or output\n"
    "file, 130 stopped by Ctrl-C.\n"
    "\n"
    "Example:\n"
    "  plchost build/native/libtoggleplc.so --trace MASTER_ON,A_IN1,A_OUT \\\n"
    "      --force MASTER_IN=TRUE@5 --force A_IN1=TRUE@10 --force A_IN1=FALSE@14 \\\n"
    "      --cycles 40 --csv toggle.csv --svg toggle.svg\n";

// "  --cycles N           run until ..." with the text's further lines under its first.
std::string format_form(const HelpForm& form) {
  std::string entry = std::string(kUsageIndent, ' ') + form.usage;
  if (entry.size() < kTextColumn) {
    entry.append(kTextColumn - entry.size(), ' ');
  } else {
    entry += "\n" + std::string(kTextColumn, ' ');
  }
  // Further lines of the text get the full indent because nothing stands in the usage column
  // beside them. A text must not end in a line break, or a line of 23 spaces would follow it.
  for (const char* c = form.text; *c; ++c) {
    entry += *c;
    if (*c == '\n') entry.append(kTextColumn, ' ');
  }
  return entry + "\n";
}

std::string build_help_text() {
  std::string text = kIntroduction + format_form(kLibraryForm);
  for (const SectionText& section : kSections) {
    text += "\n" + std::string(section.title) + "\n";
    // Options keep their table order inside a section wherever their rows stand: --status comes
    // long after --plc-id in the table, yet it closes the Run section.
    for (const OptionRow& row : option_rows()) {
      if (row.section != section.section) continue;
      for (const HelpForm& form : row.forms) {
        // A form without a usage is an unused place. --log-level fills two forms and prints both.
        if (form.usage) text += format_form(form);
      }
    }
    text += section.after;
  }
  return text + kClosing;
}

}  // namespace

// The text is built at the first call and kept for the rest of the run, so the returned pointer
// stays valid and the caller must not free it.
const char* help_text() {
  static const std::string text = build_help_text();
  return text.c_str();
}

}  // namespace plchost
