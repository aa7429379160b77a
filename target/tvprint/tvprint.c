/* SPDX-License-Identifier: MIT */
/* tvprint: the print control block and its output ring. See tvprint.h. */
#include "tvprint.h"

#include <string.h>

#if TVPRINT_UP_SIZE < 16
#error "TVPRINT_UP_SIZE must be at least 16"
#endif

#if defined(__GNUC__)
#define TVPRINT_ALIGNED __attribute__((aligned(16)))
#ifdef TVPRINT_SECTION
#define TVPRINT_PLACED __attribute__((section(TVPRINT_SECTION)))
#else
#define TVPRINT_PLACED
#endif
#else
#define TVPRINT_ALIGNED
#define TVPRINT_PLACED
#endif

#if defined(__arm__) && defined(__GNUC__)
/* The data bytes must reach memory before the write offset that announces
 * them; DMB orders the two stores as the debug port sees them. */
#define TVPRINT_BARRIER() __asm__ volatile("dmb" ::: "memory")
static inline uint32_t tvprint_lock(void) {
  uint32_t primask;
  __asm__ volatile("mrs %0, primask\n\tcpsid i" : "=r"(primask)::"memory");
  return primask;
}
static inline void tvprint_unlock(uint32_t primask) { __asm__ volatile("msr primask, %0" ::"r"(primask) : "memory"); }
#elif defined(__GNUC__)
/* Built for a host (the tests): a full fence stands for the barrier, or a
 * function of the test's, which may look at the ring at that moment. */
#ifdef TVPRINT_BARRIER_HOOK
void TVPRINT_BARRIER_HOOK(void);
#define TVPRINT_BARRIER() TVPRINT_BARRIER_HOOK()
#else
#define TVPRINT_BARRIER() __sync_synchronize()
#endif
static inline uint32_t tvprint_lock(void) { return 0; }
static inline void tvprint_unlock(uint32_t primask) { (void)primask; }
#else
#error "tvprint needs GCC or Clang for its memory barrier"
#endif

TVPRINT_PLACED tvprint_block tvprint_cb TVPRINT_ALIGNED;
TVPRINT_PLACED static uint8_t tvprint_up_data[TVPRINT_UP_SIZE];

/* The id without its first letter: no copy of "OMBRIX" exists in memory
 * apart from the block's own, so the tool's search cannot stop at a stray one. */
static const char tvprint_id_tail[] = "MBRIX Tarnvel";
static const char tvprint_up_name[] = "Terminal";

static int tvprint_policy = TVPRINT_FULL_POLICY;
static uint32_t tvprint_drops;

static uint32_t tvprint_address(const void* p) { return (uint32_t)(uintptr_t)p; }

void tvprint_init(void) {
  volatile char* id = tvprint_cb.id;
  unsigned i;
  uint32_t primask = tvprint_lock();
  id[0] = 0; /* a block being made is not found */
  TVPRINT_BARRIER();
  memset((char*)&tvprint_cb + sizeof tvprint_cb.id, 0, sizeof tvprint_cb - sizeof tvprint_cb.id);
  tvprint_cb.up_count = 2;
  tvprint_cb.down_count = 2;
  tvprint_cb.up[0].name = tvprint_address(tvprint_up_name);
  tvprint_cb.up[0].buffer = tvprint_address(tvprint_up_data);
  tvprint_cb.up[0].size = TVPRINT_UP_SIZE;
  tvprint_drops = 0;
  for (i = 1; i < sizeof tvprint_cb.id; ++i) id[i] = i <= sizeof tvprint_id_tail - 1 ? tvprint_id_tail[i - 1] : 0;
  TVPRINT_BARRIER();
  id[0] = 'O';
  TVPRINT_BARRIER();
  tvprint_unlock(primask);
}

void tvprint_set_policy(int policy) {
  if (policy == TVPRINT_DROP || policy == TVPRINT_WAIT) tvprint_policy = policy;
}

uint32_t tvprint_dropped(void) { return tvprint_drops; }

/* Free bytes between the write offset and the tool's read offset; one byte
 * always stays free, so equal offsets mean an empty ring. */
static uint32_t tvprint_room(uint32_t write_at, uint32_t read_at) {
  const uint32_t size = TVPRINT_UP_SIZE;
  if (read_at >= size) return 0; /* the tool wrote nonsense: wait for a sane value */
  return read_at > write_at ? read_at - write_at - 1 : size - 1 - write_at + read_at;
}

/* Copies `length` bytes to offset `at`, wrapping at the end of the area;
 * returns the offset after them. The caller made sure they fit. */
static uint32_t tvprint_copy(uint32_t at, const uint8_t* bytes, uint32_t length) {
  uint32_t first = TVPRINT_UP_SIZE - at;
  if (first > length) first = length;
  memcpy(tvprint_up_data + at, bytes, first);
  memcpy(tvprint_up_data, bytes + first, length - first);
  at += length;
  return at >= TVPRINT_UP_SIZE ? at - TVPRINT_UP_SIZE : at;
}

/* Announces the bytes copied so far: only after they are in memory. */
static void tvprint_publish(uint32_t at) {
  TVPRINT_BARRIER();
  tvprint_cb.up[0].write_at = at;
  TVPRINT_BARRIER();
}

static void tvprint_put(const uint8_t* bytes, uint32_t length) {
  tvprint_publish(tvprint_copy(tvprint_cb.up[0].write_at, bytes, length));
}

/* Waits for room under TVPRINT_WAIT and writes `length` bytes, piece by piece. */
static void tvprint_put_waiting(const uint8_t* bytes, uint32_t length) {
  tvprint_ring* ring = &tvprint_cb.up[0];
  while (length > 0) {
    uint32_t room = tvprint_room(ring->write_at, ring->read_at);
    if (room == 0) continue; /* the tool makes room by advancing read_at */
    if (room > length) room = length;
    tvprint_put(bytes, room);
    bytes += room;
    length -= room;
  }
}

/* One message made of two parts (a head and a body), under the full-ring
 * policy: nothing else is written between them, and a drop takes both. */
static uint32_t tvprint_send(const void* head, uint32_t head_length, const void* body, uint32_t body_length) {
  tvprint_ring* ring = &tvprint_cb.up[0];
  uint32_t length = head_length + body_length;
  uint32_t primask;
  if (length == 0) return 0;
  primask = tvprint_lock();
  if (tvprint_policy == TVPRINT_DROP) {
    if (tvprint_room(ring->write_at, ring->read_at) < length) {
      ++tvprint_drops;
      tvprint_unlock(primask);
      return 0;
    }
    uint32_t at = tvprint_copy(ring->write_at, (const uint8_t*)head, head_length);
    tvprint_publish(tvprint_copy(at, (const uint8_t*)body, body_length));
  } else {
    tvprint_put_waiting((const uint8_t*)head, head_length);
    tvprint_put_waiting((const uint8_t*)body, body_length);
  }
  tvprint_unlock(primask);
  return length;
}

uint32_t tvprint_write(const void* data, uint32_t length) { return tvprint_send(data, length, "", 0); }

static const char tvprint_hex[] = "0123456789ABCDEF";

/* Writes the decimal digits of `value` at `out`; returns how many. */
static unsigned tvprint_digits(char* out, uint32_t value, unsigned at_least) {
  char reversed[10];
  unsigned n = 0, i;
  do {
    reversed[n++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n < at_least && n < sizeof reversed) reversed[n++] = '0';
  for (i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return n;
}

static unsigned tvprint_head(char* out, unsigned terminal) {
  out[0] = (char)0xFF;
  out[1] = tvprint_hex[terminal & 15];
  return 2;
}

uint32_t tvprint_terminal(unsigned terminal) {
  char head[2];
  return tvprint_write(head, tvprint_head(head, terminal));
}

uint32_t tvprint_text(unsigned terminal, const char* text) {
  char head[2];
  return tvprint_send(head, tvprint_head(head, terminal), text, (uint32_t)strlen(text));
}

static uint32_t tvprint_number(unsigned terminal, int negative, uint32_t magnitude) {
  char line[16];
  unsigned n = tvprint_head(line, terminal);
  line[n++] = ' ';
  if (negative) line[n++] = '-';
  n += tvprint_digits(line + n, magnitude, 1);
  return tvprint_write(line, n);
}

uint32_t tvprint_int(unsigned terminal, int32_t value) {
  return value < 0 ? tvprint_number(terminal, 1, 0u - (uint32_t)value) : tvprint_number(terminal, 0, (uint32_t)value);
}

uint32_t tvprint_uint(unsigned terminal, uint32_t value) { return tvprint_number(terminal, 0, value); }

/* Decimal digits of a float without floating-point arithmetic: the value is
 * taken apart into its integer significand m and binary exponent e
 * (value = m * 2^e) and scaled in 64-bit integers, so every digit printed is
 * the value's own, rounded once. Firmware on a core without an FPU, or in an
 * interrupt handler that must not touch the FPU, prints reals the same way. */

/* |value| * 10^decimals rounded to an integer, or 0 and *fits = 0 when that
 * does not fit 32 bits (the exponent form is used then). */
static uint32_t tvprint_scaled(uint32_t m, int e, unsigned decimals, int* fits) {
  uint64_t v = m;
  unsigned i;
  for (i = 0; i < decimals; ++i) v *= 10u; /* below 2^24 * 10^6 < 2^44 */
  *fits = 1;
  if (e >= 0) {
    if (e >= 32 || (v >> (32 - e)) != 0) { /* v * 2^e >= 2^32 */
      *fits = 0;
      return 0;
    }
    return (uint32_t)(v << e);
  }
  if (e < -45) return 0; /* below 2^44 * 2^-45: rounds to 0 */
  v = (v + ((uint64_t)1 << (-e - 1))) >> -e;
  if (v >> 32) {
    *fits = 0;
    return 0;
  }
  return (uint32_t)v;
}

/* Seven significant digits of m * 2^e (m > 0): returns d with
 * 10^6 <= d < 10^7 and sets *exponent so that the value is about
 * d * 10^(*exponent - 6). */
static uint32_t tvprint_significant(uint32_t m, int e, int* exponent) {
  const uint64_t top = (uint64_t)1 << 59;
  uint64_t v = m;
  int k = 0; /* value = v * 2^e * 10^k, up to the truncations below */
  /* Keep v between 2^58 and 2^63 while the binary exponent goes to 0: at
   * least 58 significant bits, so the truncations cost far less than the
   * last of the seven digits. */
  while (v < top) {
    v *= 10u;
    --k;
  }
  while (e > 0) {
    if (v >= (top << 3)) {
      v /= 10u;
      ++k;
    }
    v <<= 1;
    --e;
  }
  while (e < 0) {
    if (v < top) {
      v *= 10u;
      --k;
    }
    v >>= 1;
    ++e;
  }
  while (v >= 100000000u) { /* to eight digits, truncating (once, in effect) */
    v /= 10u;
    ++k;
  }
  v = (v + 5u) / 10u; /* rounded to seven */
  ++k;
  if (v >= 10000000u) {
    v /= 10u;
    ++k;
  }
  *exponent = k + 6;
  return (uint32_t)v;
}

uint32_t tvprint_real(unsigned terminal, float value, unsigned decimals) {
  static const uint32_t powers[] = {1u, 10u, 100u, 1000u, 10000u, 100000u, 1000000u};
  char line[32];
  unsigned n = tvprint_head(line, terminal);
  uint32_t bits, m, scaled;
  int e, fits, negative;
  memcpy(&bits, &value, sizeof bits);
  negative = (int)(bits >> 31);
  m = bits & 0x7FFFFFu;
  e = (int)((bits >> 23) & 0xFFu);
  if (e == 0xFF) return 0; /* NaN or infinite */
  if (e == 0) {
    e = -149; /* subnormal */
  } else {
    m |= 0x800000u;
    e -= 150;
  }
  if (decimals > 6) decimals = 6;
  line[n++] = ' ';
  fits = 1;
  scaled = m == 0 ? 0 : tvprint_scaled(m, e, decimals, &fits);
  if (fits) {
    if (negative && scaled != 0) line[n++] = '-'; /* -0.001 to 2 decimals is 0.00 */
    n += tvprint_digits(line + n, scaled / powers[decimals], 1);
    line[n++] = '.';
    if (decimals > 0) n += tvprint_digits(line + n, scaled % powers[decimals], decimals);
  } else {
    /* At least 2^32 / 10^6 in magnitude, so the exponent is positive. */
    int exponent;
    uint32_t digits = tvprint_significant(m, e, &exponent);
    if (negative) line[n++] = '-';
    line[n++] = (char)('0' + digits / 1000000u);
    line[n++] = '.';
    n += tvprint_digits(line + n, digits % 1000000u, 6);
    line[n++] = 'e';
    line[n++] = '+';
    n += tvprint_digits(line + n, (uint32_t)exponent, 2);
  }
  return tvprint_write(line, n);
}
