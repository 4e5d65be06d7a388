// Files of the retain store over POSIX descriptors. Every file call goes
// past the test hooks: they may fail it first, and they record it afterwards.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/os.h"
#include "platform/posix/futex.h"
#include "platform/posix/last_error.h"
#include "platform/testing/file_hooks.h"

namespace {
uint64_t this_thread() { return static_cast<uint64_t>(pthread_self()); }

// Records the call (with the system's code) and keeps the code for os_last_error; returns 0 or the
// negated code.
int finish(int32_t kind, const char* path, const char* target, int result,
           const void* data = nullptr, uint32_t size = 0) {
  orl_testing::record_file_call(kind, path, target, data, size, result, this_thread());
  return result == 0 ? 0 : orl_posix::fail_with(result);
}

bool injected(int32_t kind, const char* path, const char* target, int* error) {
  return orl_testing::file_call_fails(kind, path, target, error);
}
}  // namespace

int os_file_kind(const char* path, int* kind) {
  int error = 0;
  if (!injected(ORL_FILE_KIND, path, nullptr, &error)) {
    struct stat status;
    if (stat(path, &status) == 0) {
      *kind = S_ISREG(status.st_mode) ? OS_FILE_REGULAR : OS_FILE_OTHER;
    } else if (errno == ENOENT || errno == ENOTDIR) {
      *kind = OS_FILE_MISSING;
    } else {
      error = errno;
    }
  }
  return finish(ORL_FILE_KIND, path, nullptr, error);
}

int os_file_open_stream(const char* path, FILE** stream) {
  int error = 0;
  *stream = nullptr;
  if (!injected(ORL_FILE_OPEN_STREAM, path, nullptr, &error)) {
    *stream = fopen(path, "rb");
    if (*stream == nullptr) error = errno;
  }
  return finish(ORL_FILE_OPEN_STREAM, path, nullptr, error);
}

int os_file_create(os_file_t* file, const char* path) {
  int error = 0;
  file->open = 0;
  file->path = path;
  if (!injected(ORL_FILE_CREATE, path, nullptr, &error)) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = errno;
    } else {
      file->handle = fd;
      file->open = 1;
    }
  }
  return finish(ORL_FILE_CREATE, path, nullptr, error);
}

int os_file_write(os_file_t* file, const void* data, uint32_t size) {
  int error = 0;
  if (!file->open) {
    error = EBADF;
  } else if (!injected(ORL_FILE_WRITE, file->path, nullptr, &error)) {
    const char* bytes = static_cast<const char*>(data);
    uint32_t done = 0;
    while (done < size) {  // a write may take fewer bytes than asked; the rest follows
      ssize_t n = write(static_cast<int>(file->handle), bytes + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? errno : EIO;
        break;
      }
      done += static_cast<uint32_t>(n);
    }
  }
  return finish(ORL_FILE_WRITE, file->path, nullptr, error, data, size);
}

int os_file_sync(os_file_t* file) {
  int error = 0;
  if (!file->open) {
    error = EBADF;
  } else if (!injected(ORL_FILE_SYNC, file->path, nullptr, &error)) {
    if (fsync(static_cast<int>(file->handle)) != 0) error = errno;
  }
  return finish(ORL_FILE_SYNC, file->path, nullptr, error);
}

int os_file_close(os_file_t* file) {
  int error = 0;
  if (!file->open) {
    error = EBADF;
  } else {
    bool fail = injected(ORL_FILE_CLOSE, file->path, nullptr, &error);
    // The descriptor is released even when the close reports an error (or one is injected).
    if (close(static_cast<int>(file->handle)) != 0 && !fail) error = errno;
    file->open = 0;
  }
  return finish(ORL_FILE_CLOSE, file->path, nullptr, error);
}

int os_file_replace(const char* from, const char* to) {
  int error = 0;
  if (!injected(ORL_FILE_REPLACE, from, to, &error)) {
    if (rename(from, to) != 0) error = errno;
  }
  return finish(ORL_FILE_REPLACE, from, to, error);
}

int os_file_sync_directory(void) {
  int error = 0;
  if (!injected(ORL_FILE_SYNC_DIRECTORY, ".", nullptr, &error)) {
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      error = errno;
    } else {
      if (fsync(fd) != 0) error = errno;
      close(fd);
    }
  }
  return finish(ORL_FILE_SYNC_DIRECTORY, ".", nullptr, error);
}

bool os_file_missing_error(int result) { return result == -ENOENT || result == -ENOTDIR; }

void os_error_text(int error_code, char* text, uint32_t size) {
  if (size == 0) return;
  if (error_code < 0) error_code = -error_code;  // a negative result names the same code
  // The GNU strerror_r may return a static text instead of filling the buffer.
  char scratch[128];
  const char* message = strerror_r(error_code, scratch, sizeof scratch);
  snprintf(text, size, "%s", message != nullptr ? message : "unknown error");
}
