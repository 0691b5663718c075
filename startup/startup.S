/* Entry routine of the loader image: 64 instructions that run at whatever address the
 * boot loader placed the image. They quiet the processor, copy the image to its link
 * base when it runs elsewhere, make the copy visible to instruction fetch, clear the
 * BSS, set the stack and jump to loader_run at its link address. a0..a3 (the boot
 * arguments), s0..s7, fp, gp, k0 and k1 are never touched; scratch is t0..t6 only.
 * Every branch is PC-relative; every absolute address is a link-layout constant.
 */
    .set    noreorder
    .set    noat
    .set    mips32r2

#define CP0_COUNT    $9
#define CP0_COMPARE  $11
#define CP0_STATUS   $12
#define CP0_CAUSE    $13
#define CP0_WATCHLO  $18
#define CP0_WATCHHI  $19

#define STATUS_CU0        0x10000000
#define STATUS_MODE_BITS  0x1F          /* IE, EXL, ERL and the two KSU bits */

#define LINK_BASE_ADDRESS  0x82000000  /* checked against the linker script */

#define CACHE_HIT_WRITEBACK_INV_D  0x15
#define CACHE_HIT_INVALIDATE_I     0x10
#define CACHE_LINE                 32

    .section .text.boot_entry, "ax", @progbits
    .globl  startup
    .type   startup, @function
    .ent    startup
startup:
    /* Processor set-up: no watchpoints, no pending causes, interrupts off, kernel mode,
     * coprocessor 0 usable, timer at 0. BEV and the interrupt mask keep their values. */
    mtc0    $zero, CP0_WATCHLO
    mtc0    $zero, CP0_WATCHHI
    mtc0    $zero, CP0_CAUSE
    mfc0    $t0, CP0_STATUS
    lui     $t1, %hi(STATUS_CU0 | STATUS_MODE_BITS)
    ori     $t1, $t1, %lo(STATUS_CU0 | STATUS_MODE_BITS)
    or      $t0, $t0, $t1
    xori    $t0, $t0, STATUS_MODE_BITS
    mtc0    $t0, CP0_STATUS
    ehb
    mtc0    $zero, CP0_COUNT
    mtc0    $zero, CP0_COMPARE
    ehb

    /* Measure the load distance: where measure_label runs minus where it is linked. */
    lui     $t0, %hi(measure_label)
    addiu   $t0, $t0, %lo(measure_label)
    bal     measure_label
    nop                                     /* delay slot */
measure_label:
    subu    $t1, $ra, $t0                   /* t1 = load distance */
    beq     $t1, $zero, clear_bss           /* already at the link base */
    nop                                     /* delay slot */

    /* Copy the whole copy area upward, one word at a time, from the loaded image. */
    lui     $t2, LINK_BASE_ADDRESS >> 16  /* destination */
    lui     $t3, %hi(copy_end)
    addiu   $t3, $t3, %lo(copy_end)         /* end */
    addu    $t4, $t2, $t1                   /* source: the loaded image's first byte */
copy_word:
    lw      $t5, 0($t4)
    sw      $t5, 0($t2)
    addiu   $t2, $t2, 4
    addiu   $t4, $t4, 4
    sltu    $t6, $t2, $t3
    bne     $t6, $zero, copy_word
    nop                                     /* delay slot */

    /* Write back and invalidate every line of the copy area, then wait for it. */
    lui     $t2, LINK_BASE_ADDRESS >> 16  /* line */
    lui     $t3, %hi(copy_end)
    addiu   $t3, $t3, %lo(copy_end)         /* stop */
    addiu   $t5, $zero, -CACHE_LINE
    and     $t2, $t2, $t5
    and     $t3, $t3, $t5
maintain_line:
    beq     $t2, $t3, copy_done
    nop                                     /* delay slot */
    cache   CACHE_HIT_WRITEBACK_INV_D, 0($t2)
    cache   CACHE_HIT_INVALIDATE_I, 0($t2)
    addiu   $t2, $t2, CACHE_LINE
    b       maintain_line
    nop                                     /* delay slot */
copy_done:
    sync

    /* Clear the eight BSS words. */
clear_bss:
    lui     $t2, %hi(bss_start)
    addiu   $t2, $t2, %lo(bss_start)
    lui     $t3, %hi(bss_end)
    addiu   $t3, $t3, %lo(bss_end)
clear_word:
    beq     $t2, $t3, set_stack
    nop                                     /* delay slot */
    sw      $zero, 0($t2)
    addiu   $t2, $t2, 4
    b       clear_word
    nop                                     /* delay slot */

    /* Stack: 16 bytes below the top, which nothing uses. */
set_stack:
    lui     $sp, %hi(stack_top)
    addiu   $sp, $sp, %lo(stack_top)
    addiu   $sp, $sp, -16

    /* Into the main routine, at its link address: from here on the copy runs. */
    lui     $t0, %hi(loader_run)
    addiu   $t0, $t0, %lo(loader_run)
    jr      $t0
    nop                                     /* delay slot */

    /* Pad the routine to its fixed 256 bytes. */
    nop
    nop
    .end    startup

    .globl  startup_link_base
    .set    startup_link_base, LINK_BASE_ADDRESS
    .size   startup, . - startup
