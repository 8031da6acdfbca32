#pragma once

#include <string>

// What an unfinished save leaves on disk is removed, whatever ends the
// program: the named temporary files of saves under way are recorded where
// a signal handler can find them.
namespace platform {

// Records a temporary file's name; -1 when it cannot be recorded (a name
// too long, or every slot in use), which leaves it to its save alone.
int RecordTemporary(const std::string& path);
// Forgets a recorded name (its file renamed or removed); sets `slot` to -1.
void ForgetTemporary(int& slot);

// Ends the program on every signal that ends it by default and comes from
// outside (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
// SIGXCPU, ...) as that signal would, after removing the named temporary
// files of unfinished saves. Ignores SIGXFSZ and SIGPIPE, so that a file-size
// limit or a closed pipe fails the write that meets it ("File too large",
// "Broken pipe") instead of killing the program. A program may put its own
// handlers over some of these afterwards (the batch tool does for SIGINT and
// SIGTERM) and end through EndAsSignalled.
void EndOnSignalsWithoutLeftovers();

// Removes the named temporary files of unfinished saves, then ends the
// program as `signal` would. Async-signal-safe: for a signal handler.
void EndAsSignalled(int signal) noexcept;

// Removes the named temporary files of unfinished saves. Async-signal-safe.
void RemoveTemporaryFiles() noexcept;

}  // namespace platform
