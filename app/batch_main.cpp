// mirvane-batch: composes transparent and fluorescence pairs without the window.
#include <malloc.h>

#include "batch/run.h"
#include "platform/program/cpus.h"

int main(int argc, char** argv) {
  // Each picture takes counts and tables of a few hundred KiB: kept in the
  // heap once freed, the next picture's are not fresh memory, slow to touch.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  platform::AllowEveryOpenFile();
  return batch::Main(argc, argv);
}
