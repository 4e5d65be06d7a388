// The terminal around plchost: whether standard output is a terminal that takes cursor control,
// whether standard input may carry commands, and keystroke input for the watch table's command
// line.
#pragma once

namespace plchost {

// Standard output is a terminal that understands ANSI cursor control (on Windows the console's
// virtual terminal mode is switched on; false when it cannot be).
bool output_is_terminal();
// Standard input is a terminal of the foreground (reading it from the background would stop the
// process) or a pipe; false for /dev/null, a file or a closed input.
bool input_takes_commands();
// The width of the terminal on standard output in characters; 0 when it is not known.
int terminal_columns();
// Its height in lines; 0 when it is not known.
int terminal_rows();
// Standard input is a terminal.
bool input_is_terminal();
// Keystrokes one at a time and no echo on a terminal input (Ctrl-C still interrupts); restored by
// end_keystroke_input, and by restore_terminal_now from a signal handler.
bool begin_keystroke_input();
void end_keystroke_input();
void restore_terminal_now();  // async-signal-safe
// One byte of standard input; -1 at its end or on an error. Blocks.
int read_input_byte();

}  // namespace plchost
