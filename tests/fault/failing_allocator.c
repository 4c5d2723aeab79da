/* A preloaded allocator for the end-to-end tests: the Nth allocation of at least a given size fails, as when
 * memory runs out just there.
 *
 *     LD_PRELOAD=.../libquenvo_failing_allocator.so QUENVO_FAIL_ALLOCATION=<bytes>:<N> quenvo-cli ...
 *
 * Only allocations through the C library's functions are seen; the rest of the process allocates as always.
 */
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

static size_t threshold;
static unsigned long failing; /* 0: none fails */
static unsigned long seen;

__attribute__((constructor)) static void read_setting(void) {
  const char* setting = getenv("QUENVO_FAIL_ALLOCATION");
  if (setting == NULL) return;
  char* end = NULL;
  threshold = strtoul(setting, &end, 10);
  if (end != NULL && *end == ':') failing = strtoul(end + 1, NULL, 10);
}

/* Whether this allocation of `size` bytes is the one to fail. */
static int fails(size_t size) {
  if (failing == 0 || size < threshold) return 0;
  if (__atomic_add_fetch(&seen, 1, __ATOMIC_RELAXED) != failing) return 0;
  errno = ENOMEM;
  return 1;
}

void* malloc(size_t size) { return fails(size) ? NULL : __libc_malloc(size); }

void* calloc(size_t count, size_t size) {
  size_t total;
  if (__builtin_mul_overflow(count, size, &total)) total = (size_t)-1;
  return fails(total) ? NULL : __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) { return fails(size) ? NULL : __libc_realloc(pointer, size); }

void* memalign(size_t alignment, size_t size) { return fails(size) ? NULL : __libc_memalign(alignment, size); }

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  void* pointer = memalign(alignment, size);
  if (pointer == NULL) return ENOMEM;
  *out = pointer;
  return 0;
}
