/* The demo image's memory map: code in ER_IROM1, each global at the address the
   "counters" firmware model writes it. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 64K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 128K
}

ENTRY(Reset_Handler)

SECTIONS
{
  ER_IROM1 : { KEEP(*(.isr_vector)) *(.text*) *(.rodata*) } > FLASH
  .tick  0x20000100 (NOLOAD) : { KEEP(*(.tick)) }
  .wave  0x20000104 (NOLOAD) : { KEEP(*(.wave)) }
  .sine  0x20000108 (NOLOAD) : { KEEP(*(.sine)) }
  .level 0x2000010C (NOLOAD) : { KEEP(*(.level)) }
  .flag  0x2000010E (NOLOAD) : { KEEP(*(.flag)) }
  .pos   0x20000110 (NOLOAD) : { KEEP(*(.pos)) }
  .total 0x20000120 (NOLOAD) : { KEEP(*(.total)) }
  __stack_top = ORIGIN(RAM) + LENGTH(RAM);
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.data*) *(.bss*) }
}
