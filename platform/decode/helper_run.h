#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/decode/reply.h"
#include "platform/exceptions.h"

// One run of a decoding helper, from the program's side: started with its
// descriptors, the file sent while the reply comes in, its exit and reply
// judged. The loads of icons and metafiles, the spares and TIFF pages share it.
namespace platform::decode {

// How long one file may take on this thread (TimeLimit sets it).
std::chrono::milliseconds& ThisThreadsTimeLimit();
// What runs while the program waits (SetWhileWaiting sets it).
std::function<void(bool)>& WhileWaiting();

EInvalidGraphic CannotStart(const std::string& path, const std::string& helper, int error);

// The helper, started for one file: its socket and standard error are ours
// to read, and it gets no other descriptor of ours. A child of the fork
// server comes with a pidfd of it, and the socket on which the server,
// which alone can wait for it, says how it ended.
struct Started {
  pid_t child = 0;
  int socket = -1;
  int standardError = -1;
  int exit = -1;
  int status = -1;
  pid_t server = 0;  // the fork server that forked it, where one did
};

// What a TIFF page's helper is given besides: the file, its samples' memory
// file, its arguments, and after these the files of its OME set opened for
// it (their names among the arguments), or the further pages' files and
// memory files (kPagesArgument).
struct TiffRequest {
  int file = -1, samples = -1;
  std::vector<std::string> arguments;
  std::vector<int> moreFiles;
};

// Started with `argument` (a kind's, or the spare's) and the TIFF request's;
// a TIFF request goes to the TIFF helper.
Started Start(std::string_view argument, const std::string& path, const TiffRequest& tiff = {});

// Sends `header` and `input` to the started helper while its reply comes in,
// waits for its exit within this thread's time limit, and gives its one
// valid reply but an error; throws EInvalidGraphic "Cannot load PATH: ..."
// with the reason there is none, or the helper's error.
Reply Exchange(const Started& started, std::string header, std::span<const std::uint8_t> input, const std::string& path);

// Waits, as Exchange does, for a helper that reads several pages; their
// `count` replies where it answered with so many and ended well in time,
// else nothing (each page is then to be read alone, which says why).
std::optional<std::vector<Reply>> ExchangeMany(const Started& started, std::size_t count);

}  // namespace platform::decode
