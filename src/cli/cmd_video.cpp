#include <cstdio>

#include "commands.h"

int RunVideoAdd(int, char**) {
  std::fprintf(stderr, "kelvora-cli: this command is not available yet\n");
  return 2;
}

int RunVideoRemove(int, char**) {
  std::fprintf(stderr, "kelvora-cli: this command is not available yet\n");
  return 2;
}
