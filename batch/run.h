#pragma once

// The whole of mirvane-batch: the command line, the pairs it names, composing
// them with each pair's lines as it ends, the report, the progress line, and
// an interrupt that ends with what was done. Returns the exit status.
namespace batch {

int Main(int argc, char** argv);

}  // namespace batch
