/* The benchmark image of tarnvel-capture: 100 four-byte globals 256 bytes
 * apart from the start of RAM (slots[i][0]), the layout the global monitor's
 * benchmark samples, so both read the same memory the same way. */
#include <stdint.h>

__attribute__((section(".slots"), used)) volatile uint32_t slots[100][64];

extern uint32_t __stack_top;
int main(void);

void Reset_Handler(void) { main(); }

__attribute__((section(".isr_vector"), used)) const void* const vectors[2] = {&__stack_top,
                                                                               (const void*)Reset_Handler};

int main(void) {
  for (;;) slots[0][0]++;
}
