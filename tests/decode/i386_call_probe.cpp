// Makes a 32-bit system call (getpid by int $0x80) with no filter and tells
// how this kernel answered: exit 0 when the call ran, 1 when it returned an
// error. A kernel without 32-bit calls ends the process by a signal instead.
#include <unistd.h>

int main() {
  long result = 20;  // getpid on i386
  asm volatile("int $0x80" : "+a"(result) : : "memory");
  return result == long(::getpid()) ? 0 : 1;
}
