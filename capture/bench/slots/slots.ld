/* slots[100][64] at the start of RAM; code in ER_IROM1. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 64K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 128K
}

ENTRY(Reset_Handler)

SECTIONS
{
  ER_IROM1 : { KEEP(*(.isr_vector)) *(.text*) *(.rodata*) } > FLASH
  .slots 0x20000000 (NOLOAD) : { KEEP(*(.slots)) }
  __stack_top = ORIGIN(RAM) + LENGTH(RAM);
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.data*) *(.bss*) }
}
