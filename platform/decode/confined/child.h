#pragma once

// The decoding helper's own program: mirvane-decode ico|wmf|emf reads one
// file from its standard input, confines itself first, and answers on its
// standard output with one reply (reply.h); TIFF pages have a helper of
// their own (tiff_child.h). For the tests of the confinement it instead
// tries one thing after confining itself:
//   mirvane-decode --try write|socket|exec|read|memory|crash|x32|i386 PATH
// and exits 0 when that was allowed, 3 when it was refused; a kill is the
// good answer for the calls decoding never makes.
namespace platform::decode {

int RunHelper(int argc, char** argv);

}  // namespace platform::decode
