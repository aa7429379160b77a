/* SPDX-License-Identifier: MIT */
/* The globals the demo keeps, and their values at each millisecond (demo.h). */
#include "demo.h"

uint8_t g_u8;
int8_t g_i8;
uint16_t g_u16;
int16_t g_i16;
uint32_t g_u32;
int32_t g_i32;
uint64_t g_u64;
int64_t g_i64;
float g_sine;
double g_total;
_Bool g_running;
enum demo_mode g_mode;
/* The pid limit is const, so this initializer alone sets it to 4000. */
struct demo_motor g_motor = {0, 0.0f, {0.8f, 0.05f, 4000}, {0, 0, 0, 0}};
int16_t g_matrix[3][4];
const int16_t* g_ptr = g_matrix[0];
struct demo_flags g_flags;
uint32_t g_step;
/* The writable inputs start here; startup's .data copy restores them after each reset. */
int32_t g_setpoint = 1000;
int32_t g_error;
float g_gain = 2.0f;
float g_scaled;

/* Steps taken; main.c has a static of the same name. */
static uint32_t s_count;

void demo_step(uint32_t t) {
  unsigned r, c;
  g_u8 = (uint8_t)t;
  /* Example: t = 300 gives 300 % 256 = 44, and 44 - 128 = -84. */
  g_i8 = (int8_t)((int32_t)(t % 256u) - 128);
  g_u16 = (uint16_t)(t * 3u);
  g_i16 = (int16_t)((int32_t)(t % 2000u) - 1000);
  g_u32 = t * 1000u;
  g_i32 = 50000 - (int32_t)(t % 100000u);
  g_u64 = (uint64_t)t * 1000000007u;
  g_i64 = -(int64_t)t * 1000000007;
  g_sine = demo_sine(t);
  /* Running sum: each t from 1 up must be stepped once, in order, as main's catch-up loop does. */
  g_total += g_sine;
  g_running = (t / 500u) % 2u != 0;
  g_mode = (enum demo_mode)((t / 250u) % 4u);
  g_motor.position = (int32_t)(t % 3600u);
  g_motor.speed = demo_sine(t + 250u) / 10.0f;
  g_motor.history[t % 4u] = (uint16_t)t;
  for (r = 0; r < 3; ++r)
    for (c = 0; c < 4; ++c) g_matrix[r][c] = (int16_t)((t + 7u * r + c) % 100u);
  g_ptr = g_matrix[(t / 100u) % 3u];
  g_flags.ready = t % 2u;
  g_flags.mode = (t / 10u) % 8u;
  g_flags.count = (t / 100u) % 16u;
  /* Uses the position just set, so a written g_setpoint shows from the next step. */
  g_error = g_setpoint - g_motor.position;
  g_scaled = g_gain * g_sine;
  ++s_count;
  /* Written last, so g_step equal to g_ms means no step is half done. */
  g_step = t;
}
