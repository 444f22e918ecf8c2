// The program's entry point: runs one command and turns memory exhaustion into status 1.
#include <cstdio>
#include <new>

#include "app/command_line.h"

int main(int argc, char** argv) {
  try {
    return tav::runProgram(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("No memory \n", stdout);
    std::fflush(stdout);
    return 1;
  }
}
