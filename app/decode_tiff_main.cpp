// mirvane-decode-tiff: reads one page of an untrusted TIFF file, confined, for the programs.
#include "platform/decode/confined/tiff_child.h"

int main(int argc, char** argv) { return platform::decode::RunTiffHelper(argc, argv); }
