/* The probe kernel: a raw image linked at the kernel load address and entered at its
 * first byte. Everything, its zero-filled data included, lies in the one flat image. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(probe_entry)

SECTIONS
{
    . = 0x80001000;
    .text : {
        KEEP(*(.text.probe_entry))
        *(.text .text.*)
        *(.rodata .rodata.*)
        *(.data .data.* .sdata .sdata.*)
        *(.sbss .sbss.* .bss .bss.* COMMON)
        . = ALIGN(4);
    }
    /DISCARD/ : {
        *(.MIPS.abiflags) *(.MIPS.options) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes)
        *(.note .note.*) *(.eh_frame .eh_frame_hdr)
    }
}
