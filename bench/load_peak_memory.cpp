// Peak memory of loading one picture: prints the raster's size and the
// process's peak resident size, both in MiB.
#include <sys/resource.h>

#include <cstdio>

#include "platform/exceptions.h"
#include "platform/graphics/picture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: load_peak_memory PICTURE\n");
    return 2;
  }
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  platform::TPicture picture;
  try {
    picture.LoadFromFile(argv[1]);
  } catch (const platform::Exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const auto* bitmap = dynamic_cast<const platform::TBitmap*>(picture.Graphic());
  std::printf("raster %.1f MiB, peak resident %.1f MiB (%.1f MiB before loading)\n",
              bitmap ? double(bitmap->PixelBytes()) / (1 << 20) : 0.0, double(after.ru_maxrss) / 1024,
              double(before.ru_maxrss) / 1024);
  return 0;
}
