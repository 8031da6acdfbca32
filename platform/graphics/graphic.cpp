#include "platform/graphics/graphic.h"

#include "platform/graphics/file_io.h"

namespace platform {

void TGraphic::LoadFromFile(const std::string& path) {
  const InputFile file(path);
  LoadFromSource(file, path);
}

}  // namespace platform
