#include <cstdio>

#include "commands.h"

int RunPhotoRemove(int, char**) {
  std::fprintf(stderr, "kelvora-cli: this command is not available yet\n");
  return 2;
}
