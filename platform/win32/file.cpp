// Files of the retain store over Win32 handles. Every file call goes past
// the test hooks: they may fail it first, and they record it afterwards.
//
// Windows semantics that the store relies on: a move replaces its target only when the target is
// not read-only and nobody holds it open without delete sharing; a file held open without delete
// sharing cannot be moved; both fail with an error code and change nothing. Moves are written
// through, so no directory sync exists or is needed.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/os.h"
#include "platform/testing/file_hooks.h"
#include "platform/testing/test_hooks.h"

namespace {
uint64_t this_thread() { return GetCurrentThreadId(); }

int finish(int32_t kind, const char* path, const char* target, int result,
           const void* data = nullptr, uint32_t size = 0) {
  orl_testing::record_file_call(kind, path, target, data, size, result, this_thread());
  if (result != 0) SetLastError(static_cast<DWORD>(result));
  return -result;
}

bool injected(int32_t kind, const char* path, const char* target, int* error) {
  return orl_testing::file_call_fails(kind, path, target, error);
}

int last_error() { return static_cast<int>(GetLastError()); }

HANDLE handle_of(const os_file_t* file) { return reinterpret_cast<HANDLE>(file->handle); }
}  // namespace

// A working directory is held open by its process and cannot be removed under it.
void os_file_remember_directory(void) {}

int os_file_kind(const char* path, int* kind) {
  int error = 0;
  if (!injected(ORL_FILE_KIND, path, nullptr, &error)) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      bool other = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0;
      *kind = other ? OS_FILE_OTHER : OS_FILE_REGULAR;
    } else if (os_file_missing_error(-last_error())) {
      *kind = OS_FILE_MISSING;
    } else {
      error = last_error();
    }
  }
  return finish(ORL_FILE_KIND, path, nullptr, error);
}

int os_file_open_stream(const char* path, FILE** stream) {
  int error = 0;
  *stream = nullptr;
  if (!injected(ORL_FILE_OPEN_STREAM, path, nullptr, &error)) {
    // Opened through the kernel for its exact error code (a lock is not a missing file), with every
    // sharing allowed so that holding it never blocks another process or a later move.
    HANDLE handle =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      error = last_error();
    } else {
      int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
      *stream = fd >= 0 ? _fdopen(fd, "rb") : nullptr;
      if (*stream == nullptr) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        if (fd >= 0) {
          _close(fd);
        } else {
          CloseHandle(handle);
        }
      }
    }
  }
  return finish(ORL_FILE_OPEN_STREAM, path, nullptr, error);
}

int os_file_create(os_file_t* file, const char* path) {
  int error = 0;
  file->open = 0;
  file->path = path;
  if (!injected(ORL_FILE_CREATE, path, nullptr, &error)) {
    // Always a new file of this process: what is at the name is deleted first (DeleteFile removes
    // a symbolic link, not its target), then the name is created exclusively on the name itself
    // (CREATE_NEW with FILE_FLAG_OPEN_REPARSE_POINT: a link put there meanwhile is not followed
    // but fails the call). A directory, a read-only file, or one held without delete sharing
    // cannot be deleted; one held with delete sharing stays until its holder closes it, and the
    // creation fails with access denied: in every case the save fails before any move.
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (!DeleteFileA(path) && !os_file_missing_error(-last_error())) {
      error = last_error();
    } else {
      handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (handle == INVALID_HANDLE_VALUE) error = last_error();
    }
    if (error == 0) {
      file->handle = reinterpret_cast<intptr_t>(handle);
      file->open = 1;
    }
  }
  return finish(ORL_FILE_CREATE, path, nullptr, error);
}

int os_file_write(os_file_t* file, const void* data, uint32_t size) {
  int error = 0;
  if (!file->open) {
    error = ERROR_INVALID_HANDLE;
  } else if (!injected(ORL_FILE_WRITE, file->path, nullptr, &error)) {
    const char* bytes = static_cast<const char*>(data);
    uint32_t done = 0;
    while (done < size) {
      DWORD written = 0;
      if (!WriteFile(handle_of(file), bytes + done, size - done, &written, nullptr)) {
        error = last_error();
        break;
      }
      if (written == 0) {
        error = ERROR_WRITE_FAULT;
        break;
      }
      done += written;
    }
  }
  return finish(ORL_FILE_WRITE, file->path, nullptr, error, data, size);
}

int os_file_sync(os_file_t* file) {
  int error = 0;
  if (!file->open) {
    error = ERROR_INVALID_HANDLE;
  } else if (!injected(ORL_FILE_SYNC, file->path, nullptr, &error)) {
    if (!FlushFileBuffers(handle_of(file))) error = last_error();
  }
  return finish(ORL_FILE_SYNC, file->path, nullptr, error);
}

int os_file_close(os_file_t* file) {
  int error = 0;
  if (!file->open) {
    error = ERROR_INVALID_HANDLE;
  } else {
    bool fail = injected(ORL_FILE_CLOSE, file->path, nullptr, &error);
    if (!CloseHandle(handle_of(file)) && !fail) error = last_error();
    file->open = 0;
  }
  return finish(ORL_FILE_CLOSE, file->path, nullptr, error);
}

int os_file_replace(const char* from, const char* to) {
  int error = 0;
  if (!injected(ORL_FILE_REPLACE, from, to, &error)) {
    if (!MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      error = last_error();
    }
  }
  return finish(ORL_FILE_REPLACE, from, to, error);
}

// Every move above is written through before it returns; the call stays in the record, so the
// tests see the same sequence on both platforms.
int os_file_sync_directory(void) {
  int error = 0;
  injected(ORL_FILE_SYNC_DIRECTORY, ".", nullptr, &error);
  return finish(ORL_FILE_SYNC_DIRECTORY, ".", nullptr, error);
}

bool os_file_missing_error(int result) {
  return result == -ERROR_FILE_NOT_FOUND || result == -ERROR_PATH_NOT_FOUND;
}

void os_error_text(int error_code, char* text, uint32_t size) {
  if (size == 0) return;
  if (error_code < 0) error_code = -error_code;  // a negative result names the same code
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(error_code), 0, text, size, nullptr);
  // Without the line end the system puts behind its texts.
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == ' ' || text[length - 1] == '.')) {
    --length;
  }
  if (length == 0) {
    snprintf(text, size, "error %d", error_code);
  } else {
    text[length] = '\0';
  }
}
