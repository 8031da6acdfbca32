#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/decode_reply.h"

namespace platform {

// Decodes an icon ("ico") or a metafile ("wmf", "emf") in the decoding helper:
// a program of its own, started for this one file and confined, which hears
// the file's bytes and answers with a raster, a drawing or an error (a reply
// of kind kError carries the helper's reason). Loads on several threads at
// once never wait on each other. Throws EInvalidGraphic "Cannot load PATH:
// REASON" when the helper cannot be started, crashes, is killed for a
// forbidden system call, takes longer than limits::kDecodeSeconds, or answers
// anything but one valid reply.
DecodeReply DecodeInHelper(const std::string& kind, const std::vector<std::uint8_t>& bytes, const std::string& path);

// Where the helper is: in ../libexec/mirvane/ from the running program's folder,
// which holds for the build tree, an installed program and the package alike.
std::string DecoderPath();

}  // namespace platform
