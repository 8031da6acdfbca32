#pragma once

// The TIFF helper's own program, mirvane-decode-tiff: no Qt, so that it
// starts in a millisecond or two for each page of a plate.
//   mirvane-decode-tiff tif MAXBYTES PAGE|channel:C <TIFF 3>SAMPLES >REPLY
// reads page PAGE (from 0) of the TIFF file open as its standard input, or
// the page that holds channel C, confined first; writes at most MAXBYTES of
// samples to the memory file open as descriptor 3, and answers with one
// reply (reply.h) of where they lie.
namespace platform::decode {

int RunTiffHelper(int argc, char** argv);

}  // namespace platform::decode
