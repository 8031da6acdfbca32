// mirvane-decode: decodes one untrusted icon or metafile, confined, for the programs.
#include "platform/decode/confined/child.h"

int main(int argc, char** argv) { return platform::decode::RunHelper(argc, argv); }
