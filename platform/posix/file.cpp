// Files of the retain store over POSIX descriptors. Every file call goes
// past the test hooks: they may fail it first, and they record it afterwards.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

// The working directory's path when the store last started, for a working directory that was
// removed (and perhaps created again) meanwhile. Written before the saver thread starts.
char remembered_directory[PATH_MAX];

// Where a name of the store is: in the working directory while it exists; once it was removed,
// in the directory that now stands at its path (none: the call fails as the system says).
const char* located(const char* name, char (&buffer)[PATH_MAX]) {
  struct stat here;
  if (remembered_directory[0] == '\0' || (stat(".", &here) == 0 && here.st_nlink > 0)) {
    return name;
  }
  int length = snprintf(buffer, sizeof buffer, "%s/%s", remembered_directory, name);
  return length > 0 && static_cast<size_t>(length) < sizeof buffer ? buffer : name;
}
}  // namespace

void os_file_remember_directory(void) {
  if (getcwd(remembered_directory, sizeof remembered_directory) == nullptr) {
    remembered_directory[0] = '\0';  // already gone, or too long: names stay relative
  }
}

int os_file_kind(const char* path, int* kind) {
  int error = 0;
  if (!injected(ORL_FILE_KIND, path, nullptr, &error)) {
    struct stat status;
    char where[PATH_MAX];
    if (stat(located(path, where), &status) == 0) {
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
    char where[PATH_MAX];
    *stream = fopen(located(path, where), "rb");
    if (*stream == nullptr) error = errno;
  }
  return finish(ORL_FILE_OPEN_STREAM, path, nullptr, error);
}

int os_file_create(os_file_t* file, const char* path) {
  int error = 0;
  file->open = 0;
  file->path = path;
  if (!injected(ORL_FILE_CREATE, path, nullptr, &error)) {
    // Always a new regular file of this process: what is at the name (a file, a link, a FIFO that
    // would block the open) is removed, never followed or opened; a directory there is reported.
    char where[PATH_MAX];
    const char* name = located(path, where);
    int fd = -1;
    if (unlink(name) != 0 && errno != ENOENT) {
      error = errno;
    } else {
      fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0) error = errno;
    }
    if (error == 0) {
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
    char from_where[PATH_MAX], to_where[PATH_MAX];
    if (rename(located(from, from_where), located(to, to_where)) != 0) error = errno;
  }
  return finish(ORL_FILE_REPLACE, from, to, error);
}

int os_file_sync_directory(void) {
  int error = 0;
  if (!injected(ORL_FILE_SYNC_DIRECTORY, ".", nullptr, &error)) {
    char where[PATH_MAX];
    int fd = open(located(".", where), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
