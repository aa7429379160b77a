/* The demo image of the global monitor: the globals that the simulated probe's
 * "counters" firmware model changes, at the addresses where the model keeps
 * them (0x20000100 on), so the monitor reads the model's values through this
 * image's symbols and types. The code only has to make the types plain in the
 * debug information; the model does the counting. */
#include <stdint.h>

typedef struct {
  int32_t x;
  int32_t y;
  float speed;
} Position;

#define AT(name) __attribute__((section("." #name), used))

AT(tick) volatile uint32_t tick;
AT(wave) volatile int32_t wave;
AT(sine) volatile float sine;
AT(level) volatile int16_t level;
AT(flag) volatile uint8_t flag;
AT(pos) volatile Position pos;
AT(total) volatile double total;

extern uint32_t __stack_top;
int main(void);

void Reset_Handler(void) { main(); }

__attribute__((section(".isr_vector"), used)) const void* const vectors[2] = {&__stack_top,
                                                                               (const void*)Reset_Handler};

int main(void) {
  for (;;) {
    ++tick;
  }
}
