#pragma once

// The TIFF helper's own program, mirvane-decode-tiff: no Qt, so that it
// starts in a millisecond or two for each page of a plate.
//   mirvane-decode-tiff tif MAXBYTES PAGE|channel:C [NAME] <TIFF 3>SAMPLES >REPLY
// reads page PAGE (from 0) of the TIFF file open as its standard input, or
// the page that holds channel C (NAME: the file's own name, which its
// description may use for it), confined first; writes at most MAXBYTES of
// samples to the memory file open as descriptor 3, and answers with one
// reply (reply.h) of where they lie.
namespace platform::decode {

int RunTiffHelper(int argc, char** argv);

}  // namespace platform::decode
