#include <cstdio>

// The agent protocol is not part of this build yet; refuse instead of
// pretending to serve it.
int main() {
  std::fputs("fernquill-file-agent: the file agent is not built yet\n", stderr);
  return 1;
}
