/* Entry of the probe kernel, the stand-in for a real kernel on the emulated board.
 * It records the registers the loader handed over, moves to a stack of its own and
 * reports them on the console.
 */
    .set    noreorder
    .set    noat

    .section .text.probe_entry, "ax", @progbits
    .globl  probe_entry
    .ent    probe_entry
probe_entry:
    lui     $t0, %hi(probe_received)
    addiu   $t0, $t0, %lo(probe_received)
    sw      $a0, 0($t0)
    sw      $a1, 4($t0)
    sw      $a2, 8($t0)
    sw      $a3, 12($t0)
    sw      $sp, 16($t0)
    sw      $t9, 20($t0)
    sw      $ra, 24($t0)
    lui     $sp, %hi(probe_stack_top)
    addiu   $sp, $sp, %lo(probe_stack_top)
    jal     probe_report
    move    $a0, $t0                        /* delay slot: the recorded registers */
    .end    probe_entry

    .section .bss.probe_stack, "aw", @nobits
    .align  3
    .space  2048
probe_stack_top:
