/* Link layout of the loader image. The image is one block linked at the link base:
 * start-up first, the other code, the read-only texts, then the embedded kernel stream
 * (stream.bin, given to the link by mkloader). Behind the image, 32-aligned, lie the
 * reserved area that start-up's copy fills, the eight BSS words, the stack and the
 * probability table. Every address the code uses comes from here.
 */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(startup)

LOAD_ADDRESS  = 0x80001000;
LINK_BASE     = 0x82000000;
RESERVED_SIZE = 0x80000;
BSS_SIZE      = 32;
STACK_SIZE    = 0x2000;

SECTIONS
{
    . = LINK_BASE;

    .text : {
        KEEP(*(.text.boot_entry))
        startup_end = .;
        *(.text .text.*)
        . = ALIGN(4);
        rodata_start = .;
        KEEP(*(SORT_BY_NAME(.rodata.msg.*)))
        . = ALIGN(4);
        stream_start = .;
        KEEP(*stream.bin(.data))
        image_end = .;
    }

    /* Anything else that is allocated has no place in the image. */
    .unexpected : {
        *(.rodata .rodata.* .data .data.* .sdata .sdata.* .sbss .sbss.* .bss .bss.* COMMON .got .got.*)
    }

    /DISCARD/ : {
        *(.MIPS.abiflags) *(.MIPS.options) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes)
        *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.mdebug.*)
    }
}

image_size = image_end - LINK_BASE;
copy_end   = ALIGN(image_end, 32) + RESERVED_SIZE;

/* BSS words, in this order. */
bss_start           = copy_end;
stream_remaining    = bss_start + 0x00;
stream_cursor       = bss_start + 0x04;
stream_lc           = bss_start + 0x08;
stream_lp           = bss_start + 0x0C;
stream_pb           = bss_start + 0x10;
probability_table   = bss_start + 0x14;
kernel_size         = bss_start + 0x18;
kernel_load_address = bss_start + 0x1C;
bss_end             = bss_start + BSS_SIZE;

stack_top         = bss_end + STACK_SIZE;
probability_cells = stack_top;

ASSERT(SIZEOF(.unexpected) == 0, "loader code left data outside the code and the read-only texts")
ASSERT(startup_end - LINK_BASE == 0x100, "start-up must be exactly 256 bytes")
ASSERT((startup_link_base & 0xFFFFFFFF) == (LINK_BASE & 0xFFFFFFFF), "start-up and the linker script disagree on the link base")
ASSERT(stream_start % 4 == 0, "the stream must start 4-aligned")
ASSERT(image_size <= LINK_BASE - LOAD_ADDRESS, "the image would overlap the copy area when loaded at 0x80001000")
