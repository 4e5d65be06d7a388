// Writes the generated 10,000-line Structured Text application (generated_st.h) to a file, for the
// build-time figures of bench/figures.py.
//
// usage: write_st_program FILE.st [--distinct-blocks]
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/generated_st.h"

int main(int argc, char** argv) {
  bool distinct = argc == 3 && strcmp(argv[2], "--distinct-blocks") == 0;
  if (argc != 2 && !distinct) {
    fprintf(stderr, "usage: %s FILE.st [--distinct-blocks]\n", argv[0]);
    return 2;
  }
  int lines = 0;
  std::string text = generated_st::generated_source(&lines, distinct);
  FILE* out = fopen(argv[1], "w");
  if (!out) {
    perror(argv[1]);
    return 1;
  }
  bool written = fwrite(text.data(), 1, text.size(), out) == text.size();
  if (fclose(out) != 0 || !written) {
    perror(argv[1]);
    return 1;
  }
  printf("%d\n", lines);
  return 0;
}
