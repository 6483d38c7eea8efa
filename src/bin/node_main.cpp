#include <cstdio>

// The node runtime is not part of this build yet; refuse instead of pretending.
int main() {
  std::fputs("fernquill-node: the node program is not built yet\n", stderr);
  return 1;
}
