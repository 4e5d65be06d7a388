// Holds a file open the way another process does (a backup tool, an editor, a virus scanner), for
// the tests of the retain store under Wine: hold_file PATH none|read READY RELEASE opens PATH with
// no sharing or with read sharing only, creates READY, and keeps the file open until RELEASE exists
// (at most a minute).
#include <windows.h>

#include <cstring>

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  DWORD share = strcmp(argv[2], "read") == 0 ? FILE_SHARE_READ : 0;
  HANDLE held = CreateFileA(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 3;
  HANDLE ready = CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 4;
  CloseHandle(ready);
  for (int i = 0; i < 6000 && GetFileAttributesA(argv[4]) == INVALID_FILE_ATTRIBUTES; ++i) {
    Sleep(10);
  }
  CloseHandle(held);
  return 0;
}
