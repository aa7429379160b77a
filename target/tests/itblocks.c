/* A loop of IT blocks: a core that loses the IT state between two
 * instructions computes another g_result. */
#include <stdint.h>

volatile uint32_t g_result;
volatile uint32_t g_done;

int main(void) {
  uint32_t acc = 0, x = 1, i;
  for (i = 0; i < 20000u; ++i) {
    x = x * 1664525u + 1013904223u;
    __asm__ volatile(
        "cmp %1, #0x80000000\n\t"
        "itete hs\n\t"
        "addhs %0, %0, #3\n\t"
        "sublo %0, %0, #1\n\t"
        "eorhs %0, %0, %1\n\t"
        "addlo %0, %0, %1\n\t"
        : "+r"(acc)
        : "r"(x)
        : "cc");
  }
  g_result = acc;
  g_done = 1;
  for (;;) {
  }
}
