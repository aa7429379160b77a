/* SPDX-License-Identifier: MIT */
/* Demo firmware: globals that change with time, printing through tvprint.
 *
 * Time: t is the number of whole milliseconds of core time, from the DWT
 * cycle counter at the core clock g_core_hz (t = cycles / (g_core_hz / 1000);
 * 64 MHz unless the simulated probe, which picks a clock its emulator can
 * keep, sets another when it programs the image). Every millisecond t
 * the globals take these values (demo_step, signals.c):
 *
 *   g_u8  = (uint8_t)t                  g_i8  = (int8_t)(t % 256 - 128)
 *   g_u16 = (uint16_t)(t * 3)           g_i16 = (int16_t)(t % 2000 - 1000)
 *   g_u32 = t * 1000 (mod 2^32)         g_i32 = 50000 - (int32_t)(t % 100000)
 *   g_u64 = t * 1000000007              g_i64 = -(int64_t)t * 1000000007
 *   g_sine  = demo_sine(t)  (float, period 1000 ms, amplitude 100)
 *   g_total = sum of g_sine over every millisecond so far (double)
 *   g_running = (t / 500) % 2           g_mode = (enum demo_mode)((t / 250) % 4)
 *   g_motor.position = t % 3600         g_motor.speed = demo_sine(t + 250) / 10
 *   g_motor.history[t % 4] = (uint16_t)t
 *   g_matrix[r][c] = (t + 7 * r + c) % 100
 *   g_ptr = g_matrix[(t / 100) % 3]     (points at the start of a row)
 *   g_flags = { ready = t % 2, mode = (t / 10) % 8, count = (t / 100) % 16 }
 *   g_step = t (written last: the globals above belong to g_step)
 *
 * Writable inputs (the tool may write them; they act from the next millisecond):
 *   g_setpoint (int32_t, 1000):  g_error  = g_setpoint - g_motor.position
 *   g_gain     (float, 2.0):     g_scaled = g_gain * g_sine
 *   g_print_period_ms (uint32_t, 1): print every so many ms; 0 prints without pause
 *
 * Also: g_ms (volatile, t as soon as it is known), g_cycles (volatile uint64_t,
 * core cycles), g_version (const, in flash), g_core_hz (const, in flash: the
 * core clock in Hz), g_motor.pid.limit (const member),
 * and a static s_count in main.c (loop passes) and in signals.c (steps).
 *
 * Printing, every g_print_period_ms: terminal 0 g_sine (2 decimals), 1 a ramp
 * t % 1000, 2 a square +-100 (period 1000 ms), 3 a counter t / 10; every
 * 500 ms one status line on terminal 4, 5 or 6 in turn.
 */
#ifndef DEMO_H
#define DEMO_H

#include <stdint.h>

/* The clock the image is built for; g_core_hz holds the one it runs at. */
#define DEMO_DEFAULT_CORE_HZ 64000000u

enum demo_mode { DEMO_IDLE, DEMO_RUNNING, DEMO_CHARGING, DEMO_CALIBRATING };

struct demo_pid {
  float kp;
  float ki;
  const uint16_t limit;
};

struct demo_motor {
  int32_t position;
  float speed;
  struct demo_pid pid;
  uint16_t history[4];
};

struct demo_flags {
  unsigned ready : 1;
  unsigned mode : 3;
  unsigned count : 4;
};

/* 100 * sin(2 pi t / 1000), by Bhaskara's rational approximation of each half wave. */
static inline float demo_sine(uint32_t t) {
  const uint32_t phase = t % 1000u;
  const float u = (float)(phase % 500u) / 500.0f;
  const float p = u * (1.0f - u);
  const float half = 16.0f * p / (5.0f - 4.0f * p);
  return phase < 500u ? 100.0f * half : -100.0f * half;
}

/* The firmware's globals (C only: the host tests take the types and formulas above). */
#ifndef __cplusplus
extern uint8_t g_u8;
extern int8_t g_i8;
extern uint16_t g_u16;
extern int16_t g_i16;
extern uint32_t g_u32;
extern int32_t g_i32;
extern uint64_t g_u64;
extern int64_t g_i64;
extern float g_sine;
extern double g_total;
extern _Bool g_running;
extern enum demo_mode g_mode;
extern struct demo_motor g_motor;
extern int16_t g_matrix[3][4];
extern const int16_t* g_ptr;
extern struct demo_flags g_flags;
extern uint32_t g_step;
extern int32_t g_setpoint;
extern int32_t g_error;
extern float g_gain;
extern float g_scaled;
extern uint32_t g_print_period_ms;
extern volatile uint32_t g_ms;
extern volatile uint64_t g_cycles;
extern const uint32_t g_version;
extern const uint32_t g_core_hz;

void demo_step(uint32_t t);
#endif

#endif /* DEMO_H */
