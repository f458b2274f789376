#pragma once

// Fatal conditions end the process where they are found: the drivers never
// pass errors upwards, so every exit point is one of these calls.
enum class KeyWait { no, yes };

// Numbered errors ("ERROR <code>: ...") with their fixed messages; the exit
// status is the code.
[[noreturn]] void error_exit(int code);

// Prints a message on standard output and ends with `exit_code`.
[[noreturn]] void fatal(int exit_code, KeyWait wait, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Ends the process, after the key wait when asked for.
[[noreturn]] void end_process(int exit_code, KeyWait wait);

// Text of a numbered error (without the "ERROR n: " prefix).
const char* error_message(int code);
