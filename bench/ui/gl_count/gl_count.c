// Counts the points an OpenGL program draws for every frame it shows, to be preloaded into a viewer:
//
//   TVK_GL_COUNT_LOG=/tmp/points.log LD_PRELOAD=build/bench-bin/libtvk_gl_count.so viewer ...
//
// It wraps glDrawArrays, glDrawElements and glDrawRangeElements (called directly and through the pointers
// glXGetProcAddress / glXGetProcAddressARB hand out, which is how VTK's and Qt's loaders find them) and
// glXSwapBuffers. The vertices of GL_POINTS draws are added to the drawable current at the draw; a swap shows
// what was drawn for its drawable since the previous swap of that same drawable, so another window's swaps
// (a GL menu, a second view) never split a frame. Points drawn into a drawable that is never swapped (an
// off-screen buffer that a toolkit composes into its window) go to the next swap of any window.
//
// Every swap appends one line to the log: the time (CLOCK_MONOTONIC, nanoseconds, comparable with any other
// process's monotonic clock), the drawable (hex) and the points drawn:
//
//   12345678901234 0x1a00003 1440000
//
// Lines are kept in memory and written by a small thread every 100 ms (and at exit), so a swap costs a few
// additions and no system call, and a reader sees a frame at most a tenth of a second after it was shown,
// also from a process that is later ended by a signal.
#define _GNU_SOURCE
#include <dlfcn.h>
// A preload shim: it defines the GL entry points it wraps (no declaration of ours precedes them) and turns the
// pointers dlsym gives into function pointers, which ISO C leaves to the platform.
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-declarations"
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef unsigned int GLenum;
typedef int GLint;
typedef int GLsizei;
typedef unsigned int GLuint;
typedef unsigned long XID;
typedef XID GLXDrawable;
typedef struct _XDisplay Display;
typedef void (*Proc)(void);

#define GL_POINTS 0x0000

#define EXPORT __attribute__((visibility("default")))

typedef void (*DrawArraysFn)(GLenum, GLint, GLsizei);
typedef void (*DrawElementsFn)(GLenum, GLsizei, GLenum, const void*);
typedef void (*DrawRangeElementsFn)(GLenum, GLuint, GLuint, GLsizei, GLenum, const void*);
typedef void (*SwapBuffersFn)(Display*, GLXDrawable);
typedef Proc (*GetProcAddressFn)(const unsigned char*);
typedef GLXDrawable (*GetCurrentDrawableFn)(void);

// ---- the log ----

enum { kDrawables = 32, kBufferBytes = 1 << 20 };

struct Pending {
  GLXDrawable drawable;
  uint64_t points;
  int swapped;  // has been swapped: a window
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static struct Pending pending[kDrawables];
static int pending_count;
static char buffer[kBufferBytes];
static size_t buffered;
static int log_fd = -2;  // -2: not opened yet; -1: no log

// Under `lock`.
static void WriteBuffered(void) {
  size_t done = 0;
  while (log_fd >= 0 && done < buffered) {
    const ssize_t n = write(log_fd, buffer + done, buffered - done);
    if (n <= 0) break;
    done += (size_t)n;
  }
  buffered = 0;
}

static void* WriterLoop(void* unused) {
  (void)unused;
  const struct timespec tick = {0, 100 * 1000 * 1000};
  for (;;) {
    nanosleep(&tick, NULL);
    pthread_mutex_lock(&lock);
    WriteBuffered();
    pthread_mutex_unlock(&lock);
  }
  return NULL;
}

// Under `lock`: opens the log named by TVK_GL_COUNT_LOG on the first swap and starts the writer.
static void OpenLog(void) {
  if (log_fd != -2) return;
  const char* path = getenv("TVK_GL_COUNT_LOG");
  log_fd = path && *path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
  pthread_t writer;
  if (log_fd >= 0 && pthread_create(&writer, NULL, WriterLoop, NULL) == 0) pthread_detach(writer);
}

__attribute__((destructor)) static void FlushAtExit(void) {
  pthread_mutex_lock(&lock);
  WriteBuffered();
  pthread_mutex_unlock(&lock);
}

// Under `lock`: the entry of `drawable`, made when new (the last slot is shared when the table is full).
static struct Pending* EntryOf(GLXDrawable drawable) {
  for (int i = 0; i < pending_count; ++i)
    if (pending[i].drawable == drawable) return &pending[i];
  if (pending_count == kDrawables) return &pending[kDrawables - 1];
  pending[pending_count].drawable = drawable;
  pending[pending_count].points = 0;
  pending[pending_count].swapped = 0;
  return &pending[pending_count++];
}

// ---- the real functions ----

static void* Next(const char* name) { return dlsym(RTLD_NEXT, name); }

static GetProcAddressFn RealGetProcAddressARB(void) {
  static GetProcAddressFn fn;
  if (!fn) fn = (GetProcAddressFn)Next("glXGetProcAddressARB");
  return fn;
}
static GetProcAddressFn RealGetProcAddress(void) {
  static GetProcAddressFn fn;
  if (!fn) fn = (GetProcAddressFn)Next("glXGetProcAddress");
  return fn;
}
// A GL function: the next library's export, or what GLX resolves for the name (functions past GL 1.1 may
// not be exported by libGL).
static void* RealGl(const char* name) {
  void* fn = Next(name);
  if (!fn && RealGetProcAddressARB()) fn = (void*)RealGetProcAddressARB()((const unsigned char*)name);
  return fn;
}

static void AddPoints(uint64_t points) {
  static GetCurrentDrawableFn current;
  if (!current) current = (GetCurrentDrawableFn)Next("glXGetCurrentDrawable");
  const GLXDrawable drawable = current ? current() : 0;
  pthread_mutex_lock(&lock);
  EntryOf(drawable)->points += points;
  pthread_mutex_unlock(&lock);
}

// ---- the wrappers ----

EXPORT void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
  static DrawArraysFn real;
  if (!real) real = (DrawArraysFn)RealGl("glDrawArrays");
  if (mode == GL_POINTS && count > 0) AddPoints((uint64_t)count);
  if (real) real(mode, first, count);
}

EXPORT void glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
  static DrawElementsFn real;
  if (!real) real = (DrawElementsFn)RealGl("glDrawElements");
  if (mode == GL_POINTS && count > 0) AddPoints((uint64_t)count);
  if (real) real(mode, count, type, indices);
}

EXPORT void glDrawRangeElements(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type,
                                const void* indices) {
  static DrawRangeElementsFn real;
  if (!real) real = (DrawRangeElementsFn)RealGl("glDrawRangeElements");
  if (mode == GL_POINTS && count > 0) AddPoints((uint64_t)count);
  if (real) real(mode, start, end, count, type, indices);
}

EXPORT void glDrawRangeElementsEXT(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type,
                                   const void* indices) {
  static DrawRangeElementsFn real;
  if (!real) real = (DrawRangeElementsFn)RealGl("glDrawRangeElementsEXT");
  if (mode == GL_POINTS && count > 0) AddPoints((uint64_t)count);
  if (real) real(mode, start, end, count, type, indices);
}

EXPORT void glXSwapBuffers(Display* display, GLXDrawable drawable) {
  static SwapBuffersFn real;
  if (!real) real = (SwapBuffersFn)Next("glXSwapBuffers");
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  pthread_mutex_lock(&lock);
  OpenLog();
  struct Pending* own = EntryOf(drawable);
  own->swapped = 1;
  uint64_t points = own->points;
  own->points = 0;
  for (int i = 0; i < pending_count; ++i)
    if (!pending[i].swapped) {
      points += pending[i].points;
      pending[i].points = 0;
    }
  if (log_fd >= 0) {
    if (buffered + 64 > sizeof(buffer)) WriteBuffered();
    buffered += (size_t)snprintf(buffer + buffered, sizeof(buffer) - buffered, "%lld 0x%lx %llu\n",
                                 (long long)now.tv_sec * 1000000000LL + now.tv_nsec, (unsigned long)drawable,
                                 (unsigned long long)points);
  }
  pthread_mutex_unlock(&lock);
  if (real) real(display, drawable);
}

// The loaders' way to the functions above: the wrapper for a wrapped name, else what GLX gives.
static Proc Wrapped(const unsigned char* name) {
  const char* n = (const char*)name;
  if (!n) return NULL;
  if (!strcmp(n, "glDrawArrays") || !strcmp(n, "glDrawArraysEXT")) return (Proc)glDrawArrays;
  if (!strcmp(n, "glDrawElements")) return (Proc)glDrawElements;
  if (!strcmp(n, "glDrawRangeElements")) return (Proc)glDrawRangeElements;
  if (!strcmp(n, "glDrawRangeElementsEXT")) return (Proc)glDrawRangeElementsEXT;
  if (!strcmp(n, "glXSwapBuffers")) return (Proc)glXSwapBuffers;
  return NULL;
}

EXPORT Proc glXGetProcAddressARB(const unsigned char* name) {
  const Proc own = Wrapped(name);
  if (own) return own;
  return RealGetProcAddressARB() ? RealGetProcAddressARB()(name) : NULL;
}

EXPORT Proc glXGetProcAddress(const unsigned char* name) {
  const Proc own = Wrapped(name);
  if (own) return own;
  return RealGetProcAddress() ? RealGetProcAddress()(name) : NULL;
}
