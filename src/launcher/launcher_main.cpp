#include <cstdio>

// Release verification is not part of this build yet; refuse instead of
// starting anything unverified.
int main() {
  std::fputs("FernQuill launcher: the launcher is not built yet\n", stderr);
  return 1;
}
