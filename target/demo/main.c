/* SPDX-License-Identifier: MIT */
/* Demo firmware: keeps time with the DWT cycle counter, steps the globals
 * every millisecond (signals.c) and prints curves and status lines. */
#include "demo.h"
#include "tvprint.h"

#define DEMCR (*(volatile uint32_t*)0xE000EDFCu)
#define DWT_CTRL (*(volatile uint32_t*)0xE0001000u)
#define DWT_CYCCNT (*(volatile uint32_t*)0xE0001004u)
#define DEMCR_TRCENA (1u << 24)
#define DWT_CTRL_CYCCNTENA 1u

volatile uint32_t g_ms;
volatile uint64_t g_cycles;
uint32_t g_print_period_ms = 1;
const uint32_t g_version = 0x00010009u;
/* The core clock in Hz, in flash. Whoever programs the image may set another
 * clock here (the simulated probe does), so it is read from flash at start
 * through a volatile access, never folded into the code. */
const uint32_t g_core_hz = DEMO_DEFAULT_CORE_HZ;

/* Passes of the main loop; signals.c has a static of the same name. */
static uint32_t s_count;

static const char* const mode_names[] = {"idle", "running", "charging", "calibrating"};

/* Appends the decimal digits of `value` at `out`; returns the end. */
static char* append_number(char* out, int32_t value) {
  char digits[11];
  unsigned n = 0;
  uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
  if (value < 0) *out++ = '-';
  do {
    digits[n++] = (char)('0' + magnitude % 10u);
    magnitude /= 10u;
  } while (magnitude != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

static char* append_text(char* out, const char* text) {
  while (*text) *out++ = *text++;
  return out;
}

static void print_status(uint32_t t) {
  char line[64];
  char* p = append_text(line, "[");
  unsigned terminal = 4u + (t / 500u) % 3u;
  p = append_number(p, (int32_t)t);
  p = append_text(p, " ms] ");
  if (terminal == 4u) {
    p = append_text(p, "setpoint ");
    p = append_number(p, g_setpoint);
    p = append_text(p, " error ");
    p = append_number(p, g_error);
  } else if (terminal == 5u) {
    p = append_text(p, "state: ");
    p = append_text(p, mode_names[g_mode]);
  } else {
    p = append_text(p, "loop passes ");
    p = append_number(p, (int32_t)s_count);
  }
  p = append_text(p, "\n");
  *p = 0;
  tvprint_text(terminal, line);
}

static void print_curves(uint32_t t) {
  tvprint_real(0, g_sine, 2);
  tvprint_int(1, (int32_t)(t % 1000u));
  tvprint_int(2, t % 1000u < 500u ? 100 : -100);
  tvprint_uint(3, t / 10u);
}

int main(void) {
  uint32_t last, done = 0, printed = 0, status = 0;
  uint64_t cycles = 0;
  const uint32_t core_hz = *(const volatile uint32_t*)&g_core_hz;
  const uint32_t cycles_per_ms = core_hz >= 1000u ? core_hz / 1000u : DEMO_DEFAULT_CORE_HZ / 1000u;
  DEMCR |= DEMCR_TRCENA;
  DWT_CYCCNT = 0;
  DWT_CTRL |= DWT_CTRL_CYCCNTENA;
  tvprint_init();
  last = DWT_CYCCNT;
  for (;;) {
    const uint32_t now = DWT_CYCCNT;
    uint32_t ms, period;
    cycles += now - last; /* unsigned difference: right across the counter's wrap */
    last = now;
    g_cycles = cycles;
    ms = (uint32_t)(cycles / cycles_per_ms);
    g_ms = ms;
    while (done < ms) demo_step(++done);
    ++s_count;
    period = g_print_period_ms;
    if (period == 0u || ms - printed >= period) {
      printed = ms;
      print_curves(ms);
    }
    if (ms - status >= 500u) {
      status = ms;
      print_status(ms);
    }
  }
}
