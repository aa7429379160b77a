/* SPDX-License-Identifier: MIT */
/*
 * tvprint: print from Cortex-M firmware into a ring buffer in RAM that
 * Tarnvel's SWDPrint tab drains through a CMSIS-DAP probe.
 *
 * Three lines in your firmware:
 *
 *     #include "tvprint.h"
 *     tvprint_init();                      once, before the first print
 *     tvprint_int(0, adc_value);           a number on terminal 0
 *
 * The library keeps one print control block (120 bytes, id "OMBRIX...") and
 * the data area of its output ring in RAM. Tarnvel finds the block by its id,
 * searching 256 KiB from the configured start address (0x20000000 unless
 * changed), in 1 KiB steps: the block is aligned to 16 bytes so that its id
 * never straddles such a step. Place it in the first 256 KiB above that
 * address, with TVPRINT_SECTION if your linker script needs to.
 *
 * Output goes to terminals 0 to 15: each message starts with the byte 0xFF
 * and the terminal's hexadecimal digit. Numbers are written as
 * 0xFF, digit, space, number (shown as waveforms); texts as 0xFF, digit, text
 * (shown as text). Tarnvel shows a message once the next one has arrived.
 *
 * A message is written whole or not at all while the ring is full, by the
 * full-ring policy:
 *   TVPRINT_DROP  (default) the message is dropped and counted; the firmware
 *                 never waits, whether a tool is attached or not.
 *   TVPRINT_WAIT  the call waits until the tool has read enough to make room,
 *                 writing the message piece by piece as space frees up. Use it
 *                 only while the tool is draining: without it, the call waits
 *                 for ever.
 * Choose at build time with -DTVPRINT_FULL_POLICY=TVPRINT_WAIT, or at run
 * time with tvprint_set_policy().
 *
 * Unread bytes are never overwritten. The write offset is published only after
 * the message's bytes are in the ring, behind a memory barrier, so the tool
 * never reads a byte before it is written.
 *
 * Calls are made atomic against interrupts on Cortex-M (PRIMASK is set around
 * the ring update), so interrupt handlers may print too. With TVPRINT_WAIT,
 * interrupts stay masked while the call waits for the tool.
 *
 * Build options (define before compiling tvprint.c):
 *   TVPRINT_UP_SIZE       bytes of the output ring (default 1024, at least 16)
 *   TVPRINT_FULL_POLICY   TVPRINT_DROP or TVPRINT_WAIT (default TVPRINT_DROP)
 *   TVPRINT_SECTION       section name for the block and its ring, e.g. ".tvprint"
 *
 * C99, no heap, nothing from the C library beyond <stdint.h> and <string.h>.
 */
#ifndef TVPRINT_H
#define TVPRINT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TVPRINT_DROP 0
#define TVPRINT_WAIT 1

#ifndef TVPRINT_UP_SIZE
#define TVPRINT_UP_SIZE 1024u
#endif
#ifndef TVPRINT_FULL_POLICY
#define TVPRINT_FULL_POLICY TVPRINT_DROP
#endif

/* One ring descriptor as the tool reads it: six little-endian 32-bit words.
 * Addresses are target addresses, 32 bits wide. */
typedef struct {
  uint32_t name;              /*  0: address of the ring's name */
  uint32_t buffer;            /*  4: address of the data area */
  uint32_t size;              /*  8: bytes in the data area */
  volatile uint32_t write_at; /* 12: next byte the firmware writes */
  volatile uint32_t read_at;  /* 16: next byte the tool reads (the tool writes it) */
  uint32_t flags;             /* 20: not used */
} tvprint_ring;

/* The print control block: 120 bytes. */
typedef struct {
  char id[16];               /*   0: begins with "OMBRIX" */
  uint32_t up_count;         /*  16: up rings declared (2) */
  uint32_t down_count;       /*  20: down rings declared (2) */
  tvprint_ring up[2];        /*  24: up[0] carries the output, up[1] is zeroed */
  tvprint_ring down[2];      /*  72: zeroed */
} tvprint_block;

/* Sets up the block and its empty ring; the id is written last, so the tool
 * never finds a half-made block. Calling it again empties the ring. */
void tvprint_init(void);

/* TVPRINT_DROP or TVPRINT_WAIT; other values are ignored. */
void tvprint_set_policy(int policy);

/* Raw bytes into the ring as one message. Returns the number of bytes
 * written: `length`, or 0 when the message was dropped (under TVPRINT_DROP:
 * not enough room now, or longer than the ring ever holds, TVPRINT_UP_SIZE - 1
 * bytes). Under TVPRINT_WAIT every message is written in the end. */
uint32_t tvprint_write(const void* data, uint32_t length);

/* The terminal switch alone: 0xFF and the digit of `terminal` (0..15). */
uint32_t tvprint_terminal(unsigned terminal);

/* Text on a terminal: 0xFF, digit, then `text` (a NUL-terminated string). */
uint32_t tvprint_text(unsigned terminal, const char* text);

/* A number on a terminal: 0xFF, digit, space, then the number in decimal. */
uint32_t tvprint_int(unsigned terminal, int32_t value);
uint32_t tvprint_uint(unsigned terminal, uint32_t value);

/* A real with `decimals` digits after the point (0..6; 0 still prints the
 * point, so the tool reads it as a real), rounded half away from zero from
 * the float's exact value ("8388607.5", "4294967040."); a value that rounds
 * to zero has no sign. Magnitudes whose scaled value does not fit 32 bits are
 * written with an exponent and seven significant digits, the float's own
 * precision ("1.234568e+09"). Integer arithmetic only: no FPU use, no
 * floating-point library. NaN and infinities are not printed (returns 0): the
 * tool could not read them. */
uint32_t tvprint_real(unsigned terminal, float value, unsigned decimals);

/* Messages dropped since tvprint_init(). */
uint32_t tvprint_dropped(void);

/* The block itself, for tests and for debuggers that want its address. */
extern tvprint_block tvprint_cb;

#ifdef __cplusplus
}
#endif

#endif /* TVPRINT_H */
