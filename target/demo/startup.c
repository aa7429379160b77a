/* SPDX-License-Identifier: MIT */
/* Vector table and reset handler: copies .data from flash, zeroes .bss,
 * turns the FPU on and calls main(). */
#include <stdint.h>

extern uint32_t __stack_top, __data_start, __data_end, __data_load, __bss_start, __bss_end;
extern int main(void);

void Reset_Handler(void);
void Default_Handler(void);

#define CPACR (*(volatile uint32_t*)0xE000ED88u)

void Reset_Handler(void) {
  const uint32_t* from = &__data_load;
  uint32_t* to;
  for (to = &__data_start; to < &__data_end;) *to++ = *from++;
  for (to = &__bss_start; to < &__bss_end;) *to++ = 0;
  CPACR |= 0xFu << 20; /* CP10 and CP11: full access */
  __asm__ volatile("dsb\n\tisb" ::: "memory");
  main();
  for (;;) {
  }
}

/* Every exception stops here: the demo takes none. */
void Default_Handler(void) {
  for (;;) {
  }
}

__attribute__((section(".isr_vector"), used)) void (*const demo_vectors[16])(void) = {
    (void (*)(void))(uintptr_t)&__stack_top,
    Reset_Handler,
    Default_Handler, /* NMI */
    Default_Handler, /* HardFault */
    Default_Handler, /* MemManage */
    Default_Handler, /* BusFault */
    Default_Handler, /* UsageFault */
    0, 0, 0, 0,
    Default_Handler, /* SVCall */
    Default_Handler, /* DebugMonitor */
    0,
    Default_Handler, /* PendSV */
    Default_Handler, /* SysTick */
};
