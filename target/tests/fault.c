/* A firmware that counts for a while and then faults: an access to unmapped
 * memory (FAULT_KIND 1) or an undefined instruction (FAULT_KIND 2). */
#include <stdint.h>

volatile uint32_t g_count;
volatile uint32_t g_after_fault;

int main(void) {
  while (g_count < 1000u) ++g_count;
#if FAULT_KIND == 1
  g_after_fault = *(volatile uint32_t*)0x40000000u;
#else
  __asm__ volatile(".short 0xde00"); /* UDF #0 */
#endif
  g_after_fault = 1;
  for (;;) {
  }
}
