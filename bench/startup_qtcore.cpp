// The start of a program that links Qt Core alone, as the batch tool's floor.
#include <QtGlobal>
#include <cstdio>

int main(int argc, char**) {
  if (argc > 1) std::puts(qVersion());  // Qt Core is loaded and used, as a program of it would
  return 0;
}
