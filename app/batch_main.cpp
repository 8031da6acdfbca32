// mirvane-batch: composes transparent and fluorescence pairs without the window.
#include "batch/run.h"

int main(int argc, char** argv) { return batch::Main(argc, argv); }
