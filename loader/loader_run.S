/* loader_run: the main routine's frame and the hand-off. Start-up jumps here at the link
 * address. The entry state (boot arguments, callee-saved registers, ra) is stored in
 * this frame exactly as received; loader_boot runs the boot and returns the kernel's
 * entry address (it halts on every failure); the entry state is reloaded, the frame
 * released and the kernel entered through t9 by a jump that sets no return address.
 * Written in assembly so that the hand-off is this jump and nothing else, whatever the
 * compiler would make of a call that never returns.
 */
    .set    noreorder
    .set    noat

#define FRAME_SIZE  72      /* 16 bytes of argument slots for loader_boot, 14 saved words */
#define SAVED       16

    .section .text.loader_run, "ax", @progbits
    .globl  loader_run
    .type   loader_run, @function
    .ent    loader_run
loader_run:
    addiu   $sp, $sp, -FRAME_SIZE
    sw      $a0, SAVED + 0($sp)
    sw      $a1, SAVED + 4($sp)
    sw      $a2, SAVED + 8($sp)
    sw      $a3, SAVED + 12($sp)
    sw      $s0, SAVED + 16($sp)
    sw      $s1, SAVED + 20($sp)
    sw      $s2, SAVED + 24($sp)
    sw      $s3, SAVED + 28($sp)
    sw      $s4, SAVED + 32($sp)
    sw      $s5, SAVED + 36($sp)
    sw      $s6, SAVED + 40($sp)
    sw      $s7, SAVED + 44($sp)
    sw      $fp, SAVED + 48($sp)
    sw      $ra, SAVED + 52($sp)

    jal     loader_boot
    nop                                     /* delay slot */

    /* Hand-off: entry address in t9, the entry state back, the frame released. */
    move    $t9, $v0
    lw      $a0, SAVED + 0($sp)
    lw      $a1, SAVED + 4($sp)
    lw      $a2, SAVED + 8($sp)
    lw      $a3, SAVED + 12($sp)
    lw      $s0, SAVED + 16($sp)
    lw      $s1, SAVED + 20($sp)
    lw      $s2, SAVED + 24($sp)
    lw      $s3, SAVED + 28($sp)
    lw      $s4, SAVED + 32($sp)
    lw      $s5, SAVED + 36($sp)
    lw      $s6, SAVED + 40($sp)
    lw      $s7, SAVED + 44($sp)
    lw      $fp, SAVED + 48($sp)
    lw      $ra, SAVED + 52($sp)
    jr      $t9
    addiu   $sp, $sp, FRAME_SIZE            /* delay slot: frame released */
    .end    loader_run
    .size   loader_run, . - loader_run
