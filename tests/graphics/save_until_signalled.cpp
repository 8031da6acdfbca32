// A save that waits for a signal halfway, through a named temporary file as
// on a file system without unnamed ones, with the programs' signal handling.
// Usage: save_until_signalled PATH; prints "writing" once the file is open.
#include <unistd.h>

#include <cstdio>

#include "platform/graphics/file_io.h"
#include "platform/graphics/leftovers.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  platform::EndOnSignalsWithoutLeftovers();
  platform::AtomicOutputFile::ForceNamedTemporaryFiles(true);
  platform::AtomicOutputFile out(argv[1]);
  out.Write("partial", 7);
  std::puts("writing");
  std::fflush(stdout);
  for (;;) ::pause();
}
